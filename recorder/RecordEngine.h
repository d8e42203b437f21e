#pragma once
// The base of the recorder's engines (the plug-in's and the room recorder): the user
// interface's view of a recording.
#include <string>

class CRecordEngine
{
public:
    virtual ~CRecordEngine() = default;
    virtual int ReadFirstSideSamples(short* samples) = 0;
    virtual int ReadSecondSideSamples(short* samples) = 0;
    virtual void Start() = 0;
    virtual bool IsPaused() const = 0;
    virtual bool IsRecording() const = 0;
    virtual std::string GetInterfaceDescription() = 0;
    virtual int SetRecord(bool on) = 0;
    virtual void SetPause(bool on) = 0;
    virtual void SetLocalGain(int gain) = 0;
    virtual void SetRemoteGain(int gain) = 0;
    virtual std::string GetLastFile() const = 0;
    virtual void SetImportant(bool on) = 0;
    virtual bool GetImportant() const = 0;
    virtual void SetComment(const std::string& text) = 0;
    virtual std::string GetComment() const = 0;
};
