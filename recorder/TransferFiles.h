#pragma once
// The transfer thread: each start makes one pass that first rescues recordings left
// unfinished by a crash (".zyr.tmp" that no writer holds) and then moves the kept
// recordings from the local buffer to the recordings folder, or converts them to WAV.
// A source is removed only after its copy has been read back with the same CRC-32, or
// after its conversion succeeded. Starts may come from any thread; a start while a pass
// runs makes the pass run once more, so no kept recording waits for the next call.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVThread.h"
#include "recorder/ConversionMemory.h"
#include "recorder/LoggedSemaphore.h"

class CRecordManager;

// What a pass needs of the record manager; tests give their own.
class TransferClient
{
public:
    virtual ~TransferClient() = default;
    virtual std::string CurrentFile() = 0; // the recording being written now
    virtual std::string LastFile() = 0;    // the last kept recording
    // The recordings kept since the last call, oldest first, each handed out once.
    virtual std::vector<std::string> TakeKeptFiles() { return {}; }
    virtual void SavedFile(const std::string& path) = 0;
    virtual void TransferError() = 0;
    // Why recordings cannot be moved into folder now (said before the TransferError), and
    // that one has been moved again.
    virtual void CannotMove(const std::string& /*folder*/, const std::string& /*why*/) {}
    virtual void Moved() {}
};

class CTransferFiles : public CQVThread
{
public:
    CTransferFiles();
    ~CTransferFiles() override;

    static std::shared_ptr<CTransferFiles> Instance();
    // Stops a pass in progress and drops the shared instance.
    static void Destroy();

    // The record manager whose files the passes avoid and announce; null detaches (and
    // waits until no pass is talking to the old one).
    void Attach(CRecordManager* manager);
    void SetClient(std::shared_ptr<TransferClient> client);
    // Starts a pass, or asks the running one for another; from any thread.
    void StartPass();
    // Ends the running pass between two files and waits for it.
    void StopPass();

    // One pass's two steps, public for the tests that run them on their own thread.
    void RecoverTempFiles();
    void TransferFiles();

protected:
    int Run() override;

private:
    std::shared_ptr<TransferClient> Client();
    void AnnounceKept(TransferClient& client, const std::vector<std::string>& kept);
    bool MoveOne(TransferClient& client, const std::string& source, const std::string& dest);
    bool ConvertOne(TransferClient& client, const std::string& source, const std::string& dest);
    bool RecoverOne(TransferClient& client, const std::string& source, const std::string& dest);
    bool RecoverInPlace(TransferClient& client, const std::string& source, const std::string& dest);
    bool HoldsRecording(const std::string& path);
    // Makes the folder of dest when it is missing; false (said to the client) when it cannot be.
    static bool DestinationFolderReady(TransferClient& client, const std::string& dest);
    static void ConversionFolderFailed(TransferClient& client, const std::string& dest);
    static void CopyFailed(TransferClient& client, const char* what, const std::string& source,
                           const std::string& dest, int error);
    // Kept recordings that are not where the pass looks (their folder was renamed during the
    // call) go to the recordings folder too.
    void MoveKeptElsewhere(TransferClient& client, const std::vector<std::string>& kept,
                           const std::string& buffer, const std::string& dest);
    static void LogFailedCopy(const char* what, const std::string& source, const std::string& dest,
                              int error);

    CQVLoggedSemaphore sem_{"ZYR TRANSFER"};
    std::mutex threadLock_; // the thread object: start and stop
    std::mutex startLock_;  // again_ and the end of a pass
    bool again_ = false;
    std::mutex clientLock_;
    std::shared_ptr<TransferClient> client_;
    std::string lastAnnounced_;
    // The recordings that did not convert as they stand; only the pass touches it.
    ConversionMemory notConverted_;
    // Orphans left because they hold no recording, as they stood when that was said; kept
    // across starts as the failed conversions are.
    ConversionMemory notRecovered_{{}, ConversionMemory::kNotRecovered};
};
