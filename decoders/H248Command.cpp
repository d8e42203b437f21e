/*
 * Builds a tree of one H248 command: the command holds contexts by id, a context holds
 * terminations by id, and a termination holds streams, events and signals. An event holds signals
 * as items, a signal holds its parameters, and a stream holds a list of properties. Children are
 * shared pointers, kept in maps keyed by their own id or name, so adding one under a key already
 * present replaces the earlier one. The Find methods return an empty pointer when nothing matches.
 */
#include "decoders/H248Command.h"

#include <utility>

namespace {

// The member under the key, or an empty pointer; never inserts.
template <typename Map, typename Key> typename Map::mapped_type FindIn(const Map& map, const Key& key)
{
    auto it = map.find(key);
    // find on a const map never inserts, unlike operator[]; a value-initialised mapped_type is an
    // empty shared_ptr.
    return it == map.end() ? typename Map::mapped_type() : it->second;
}

} // namespace

H248Command::Signal::Parameter::Parameter(std::string name, int relation, std::string value)
    : name(std::move(name)), relation(relation), value(std::move(value))
{
}

H248Command::Signal::Signal(std::string name) : name(std::move(name)) {}

void H248Command::Signal::AddParameter(const std::string& parameterName, int relation,
                                       const std::string& value)
{
    // Parameters are keyed by name; adding the same name again replaces the earlier parameter.
    parameters[parameterName] = std::make_shared<Parameter>(parameterName, relation, value);
}

H248Command::Event::Event(std::string name) : name(std::move(name)) {}

std::shared_ptr<H248Command::Signal> H248Command::Event::FindItem(const std::string& itemName) const
{
    return FindIn(items, itemName);
}

void H248Command::Event::AddItem(const std::shared_ptr<Signal>& item)
{
    items[item->name] = item;
}

H248Command::Stream::Property::Property(std::string name, std::string value)
    : name(std::move(name)), value(std::move(value))
{
}

H248Command::Stream::Stream(int id) : id(id) {}

void H248Command::Stream::AddProperty(const std::string& name, const std::string& value)
{
    // Properties keep the order they were added in, and duplicate names are all kept.
    properties.push_back(std::make_shared<Property>(name, value));
}

H248Command::Termination::Termination(std::string id) : id(std::move(id)) {}

std::shared_ptr<H248Command::Stream> H248Command::Termination::FindStream(uint16_t streamId) const
{
    return FindIn(streams, streamId);
}

std::shared_ptr<H248Command::Event> H248Command::Termination::FindEvent(const std::string& requestId) const
{
    return FindIn(events, requestId);
}

std::shared_ptr<H248Command::Signal> H248Command::Termination::FindSignal(const std::string& signalName) const
{
    return FindIn(signals, signalName);
}

void H248Command::Termination::AddStream(const std::shared_ptr<Stream>& stream)
{
    // The key is the id cut to 16 bits, so id 65537 is stored under 1 and FindStream(1) returns
    // it.
    streams[static_cast<uint16_t>(stream->id)] = stream;
}

void H248Command::Termination::AddEvent(const std::shared_ptr<Event>& event)
{
    // Events are keyed by their name, and FindEvent looks up that same key.
    events[event->name] = event;
}

void H248Command::Termination::AddSignal(const std::shared_ptr<Signal>& signal)
{
    signals[signal->name] = signal;
}

H248Command::Context::Context(std::string id) : id(std::move(id)) {}

std::shared_ptr<H248Command::Termination>
H248Command::Context::FindTermination(const std::string& terminationId) const
{
    return FindIn(terminations, terminationId);
}

void H248Command::Context::AddTermination(const std::shared_ptr<Termination>& termination)
{
    // A termination with an id already present replaces the earlier one in this context.
    terminations[termination->id] = termination;
}

H248Command::H248Command(int type, uint32_t transactionId) : type(type), transactionId(transactionId) {}

std::shared_ptr<H248Command::Context> H248Command::FindContext(const std::string& contextId) const
{
    return FindIn(contexts, contextId);
}

void H248Command::AddContext(const std::shared_ptr<Context>& context)
{
    // Contexts are keyed by id; a second context with the same id replaces the first.
    contexts[context->id] = context;
}
