/*
 * Holds one TinyXML document and the file name it was loaded from or will be saved to. Load and
 * Create replace the whole document. Save prints the document, parses the printed text back, and
 * only then writes it to the file atomically. The static helpers move through the tree and read or
 * write element texts and attributes; each of them accepts null nodes and names. The getters write
 * the default before they look for a value. Failures are kept in lastError_ for the caller and are
 * not logged. Instance hands out one shared object held in an atomic pointer.
 */
#include "capture/QVXMLSettings.h"

#include <fcntl.h>
#include <strings.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "capture/LibraryObjects.h"
#include "common/QVLogger.h"
#include "common/XMLSettings.h"
#include "platform/UniqueFd.h"

namespace {

// Returns the text of the node's first child when that child is a text node. It returns null for a
// missing node, an empty element, or an element whose first child is an element or a comment.
const char* TextOf(TiXmlNode* node)
{
    TiXmlNode* child = node ? node->FirstChild() : nullptr;
    TiXmlText* text = child ? child->ToText() : nullptr;
    return text ? text->Value() : nullptr;
}

// Empty when read; otherwise why not.
std::string ReadBounded(const std::string& path, std::string& content)
{
    // The error_code overload turns a missing or unreadable file into a message instead of an
    // exception.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return ec.message();
    if (size > static_cast<uintmax_t>(CQVXMLSettings::kMaxFileBytes))
        return "larger than " + std::to_string(CQVXMLSettings::kMaxFileBytes) + " bytes";
    // Straight into the text in one or two reads: every RTP stream made reads the file.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return "cannot be opened for reading";
    // Example: a 100-byte file gets a 101-byte buffer, and the read of 0 bytes at offset 100 ends
    // the loop. If the file grew meanwhile, got reaches 101 and the buffer doubles to 202.
    content.resize(static_cast<size_t>(size) + 1); // one more: a file that grew is read whole
    size_t got = 0;
    for (;;) {
        if (got == content.size())
            content.resize(content.size() * 2);
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        // An interrupted read is retried. End of file and any other error both stop the loop and
        // keep what was read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Trims the buffer to the bytes actually read, dropping the spare byte and any unused part of
    // a doubled buffer.
    content.resize(got);
    return {};
}

std::string ParseError(const TiXmlDocument& document)
{
    return FormatText("%s at line %d, column %d", document.ErrorDesc(), document.ErrorRow(),
                      document.ErrorCol());
}

// Letters, underscore and every byte from 0x80 up are accepted, so UTF-8 names pass without being
// decoded.
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

} // namespace

CQVXMLSettings::CQVXMLSettings() = default;
CQVXMLSettings::~CQVXMLSettings() = default;

namespace {
std::atomic<CQVXMLSettings*> g_shared{nullptr};
}

CQVXMLSettings& CQVXMLSettings::Instance()
{
    return LazyInstance(g_shared, [] { return new CQVXMLSettings(); });
}

void CQVXMLSettings::ReleaseInstance()
{
    ::ReleaseInstance(g_shared);
}

bool CQVXMLSettings::FileMissing(const std::string& path)
{
    std::error_code ec;
    // Only a not-found result counts as missing. A dangling symbolic link counts as present, and
    // any other failure reports the file as not missing.
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

bool CQVXMLSettings::ReadText(const std::string& path, std::string& text)
{
    return ReadBounded(path, text).empty();
}

bool CQVXMLSettings::Load(const std::string& path, std::string* rootName, std::string* version,
                          std::string* text)
{
    // The path is kept even when loading fails. A failed Load leaves an empty document, and Save
    // refuses to write it because it has no root element.
    fileName_ = path;
    document_ = std::make_unique<TiXmlDocument>();
    std::string content;
    lastError_ = ReadBounded(path, content);
    if (!lastError_.empty())
        return false;
    document_->Parse(content.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    TiXmlElement* root = document_->Error() ? nullptr : document_->RootElement();
    if (!root) {
        lastError_ = document_->Error() ? ParseError(*document_) : "no root element";
        document_ = std::make_unique<TiXmlDocument>(); // a partial parse must find nothing
        return false;
    }
    if (rootName)
        *rootName = root->Value();
    if (version) {
        const char* v = root->Attribute("version");
        *version = v ? v : "";
    }
    // The parsed tree holds its own copy of the text, so the buffer can be handed to the caller.
    if (text)
        *text = std::move(content);
    return true;
}

TiXmlElement* CQVXMLSettings::Create(const std::string& path, const std::string& rootName,
                                     const std::string& version)
{
    fileName_ = path;
    document_ = std::make_unique<TiXmlDocument>();
    // Nodes linked into the document belong to it and are freed when document_ is replaced.
    document_->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement(rootName.c_str());
    root->SetAttribute("version", version.c_str());
    document_->LinkEndChild(root);
    return root;
}

bool CQVXMLSettings::Save()
{
    if (!document_ || fileName_.empty())
        return false;
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    document_->Accept(&printer);
    // Parsing the printed text back keeps a document whose text would not load, such as one with
    // an invalid element name, from replacing the file on disk.
    TiXmlDocument check;
    check.Parse(printer.CStr(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (check.Error() || !check.RootElement()) {
        lastError_ = "the text would not parse back: " + ParseError(check);
        return false;
    }
    // WriteFileAtomically reports failure by throwing; the exception becomes false, and its
    // message goes into lastError_.
    try {
        WriteFileAtomically(fileName_, printer.Str());
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

bool CQVXMLSettings::IsElementName(const std::string& name)
{
    // Example: "rate" and "_x1" pass, while "1rate" and "a b" fail. Digits, '-', '.' and ':' are
    // accepted only after the first character.
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (unsigned char c : name)
        if (!IsNameStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != ':')
            return false;
    return true;
}

TiXmlElement* CQVXMLSettings::GetRoot() const
{
    return document_ ? document_->RootElement() : nullptr;
}

TiXmlElement* CQVXMLSettings::FindSection(const char* sectionName) const
{
    // Only direct "section" children of the root are searched. Without a root the loop does not
    // run and nothing is found.
    for (TiXmlElement* section = FirstChild(GetRoot(), "section"); section;
         section = NextSibling(section, "section")) {
        const char* name = section->Attribute("name");
        // The comparison is exact and case-sensitive, and the first match wins when names repeat.
        // sectionName must not be null.
        if (name && std::string(name) == sectionName)
            return section;
    }
    return nullptr;
}

TiXmlElement* CQVXMLSettings::FirstChild(TiXmlNode* node, const char* name)
{
    return node && name ? node->FirstChildElement(name) : nullptr;
}

TiXmlElement* CQVXMLSettings::NextSibling(TiXmlNode* node, const char* name)
{
    return node && name ? node->NextSiblingElement(name) : nullptr;
}

TiXmlElement* CQVXMLSettings::AddElement(TiXmlNode* parent, const char* name)
{
    if (!parent || !name)
        return nullptr;
    // LinkEndChild returns the node it linked, now owned by parent, and ToElement gives it back as
    // an element.
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

bool CQVXMLSettings::RemoveFirstChild(TiXmlNode* node)
{
    TiXmlNode* child = node ? node->FirstChild() : nullptr;
    // Removes the first child of any kind, including a text node or a comment. Returns false when
    // there is none.
    return child && node->RemoveChild(child);
}

void CQVXMLSettings::AddComment(TiXmlNode* node, const char* text)
{
    if (!node)
        return;
    auto* comment = new TiXmlComment();
    comment->SetValue(text ? text : "");
    node->LinkEndChild(comment);
}

bool CQVXMLSettings::GetText(TiXmlNode* node, std::string& out, const std::string& defaultValue)
{
    out = defaultValue;
    const char* text = TextOf(node);
    if (!text)
        return false;
    out = text;
    return true;
}

bool CQVXMLSettings::GetText(TiXmlNode* node, int& out, int defaultValue)
{
    out = defaultValue;
    const char* text = TextOf(node);
    // sscanf reads the leading number: "42abc" gives 42 and true. For "abc" it assigns nothing, so
    // out keeps the default and the result is false.
    return text && std::sscanf(text, "%d", &out) == 1;
}

bool CQVXMLSettings::GetText(TiXmlNode* node, double& out, double defaultValue)
{
    out = defaultValue;
    const char* text = TextOf(node);
    return text && std::sscanf(text, "%lf", &out) == 1;
}

bool CQVXMLSettings::GetText(TiXmlNode* node, bool& out, bool defaultValue)
{
    out = defaultValue;
    const char* text = TextOf(node);
    if (!text)
        return false;
    // Only "true", in any letter case, gives true. Any other text, such as "yes" or "1", gives
    // false while still returning true for found.
    out = strcasecmp(text, "true") == 0;
    return true;
}

void CQVXMLSettings::AddText(TiXmlNode* node, const std::string& text)
{
    if (node)
        node->LinkEndChild(new TiXmlText(text.c_str()));
}

void CQVXMLSettings::AddText(TiXmlNode* node, int value)
{
    AddText(node, FormatText("%d", value));
}
void CQVXMLSettings::AddText(TiXmlNode* node, double value)
{
    // %f always writes six decimals: 0.5 becomes "0.500000".
    AddText(node, FormatText("%f", value));
}
void CQVXMLSettings::AddText(TiXmlNode* node, bool value)
{
    AddText(node, std::string(value ? "true" : "false"));
}

bool CQVXMLSettings::GetAttribute(TiXmlElement* element, const char* name, std::string& out,
                                  const std::string& defaultValue)
{
    out = defaultValue;
    const char* value = element && name ? element->Attribute(name) : nullptr;
    if (!value)
        return false;
    out = value;
    return true;
}

bool CQVXMLSettings::GetAttribute(TiXmlElement* element, const char* name, int& out, int defaultValue)
{
    out = defaultValue;
    return element && name && element->QueryIntAttribute(name, &out) == TIXML_SUCCESS;
}

bool CQVXMLSettings::GetAttribute(TiXmlElement* element, const char* name, double& out, double defaultValue)
{
    out = defaultValue;
    return element && name && element->QueryDoubleAttribute(name, &out) == TIXML_SUCCESS;
}

bool CQVXMLSettings::GetAttribute(TiXmlElement* element, const char* name, bool& out, bool defaultValue)
{
    std::string text;
    out = defaultValue;
    // Goes through the string getter, so the same case-insensitive "true" rule applies as for
    // element texts.
    if (!GetAttribute(element, name, text))
        return false;
    out = strcasecmp(text.c_str(), "true") == 0;
    return true;
}

void CQVXMLSettings::SetAttribute(TiXmlElement* element, const char* name, const std::string& value)
{
    if (element && name)
        element->SetAttribute(name, value.c_str());
}

void CQVXMLSettings::SetAttribute(TiXmlElement* element, const char* name, int value)
{
    if (element && name)
        element->SetAttribute(name, value);
}

void CQVXMLSettings::SetAttribute(TiXmlElement* element, const char* name, double value)
{
    if (element && name)
        element->SetDoubleAttribute(name, value);
}

void CQVXMLSettings::SetAttribute(TiXmlElement* element, const char* name, bool value)
{
    // Writes "true" or "false", the exact words the bool getters accept.
    SetAttribute(element, name, std::string(value ? "true" : "false"));
}
