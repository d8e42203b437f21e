/*
 * Implements RecorderControl by answering each query from a public field and, for most commands,
 * adding a text entry such as "SetRecord 1" to the journal before updating the matching field. A
 * test sets fields directly or through Recording(), drives the code under test, then checks
 * entries with Did() and empties the journal with Clear() between steps. Some queries combine
 * fields: IsPaused also needs recording, and IsPluginRecording also needs pluginEngine. Note
 * writes values as integers, so bools show up as 0 or 1.
 */
#pragma once
// A scripted record manager for the window tests: its state is plain fields the test sets,
// and every command is written to a journal the test reads.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recorder/RecorderControl.h"

class FakeRecorderControl : public RecorderControl
{
public:
    // Defaults: a plug-in engine, idle, with no call and no recording.
    bool pluginEngine = true, roomRecorder = false, idle = true, inCall = false;
    bool recording = false, paused = false, manualRecord = false, liveMonitor = false;
    bool important = false;
    bool callCutByDevice = false; // a device error has cut a call short
    // lastState starts at -1; MarkNotRecording sets it to -104, and SettleLastState may move it
    // from there.
    int lastState = -1, callType = 0, duration = 0;
    std::string folderProblem;
    std::string statusText, interfaceText = "Fake interface", lastFile, callerText, comment, startTime;
    // Samples handed out by ReadFirstSideSamples and ReadSecondSideSamples, at most 128 per read.
    std::vector<short> first, second;
    std::vector<uint8_t> level; // the room recorder's meter bytes
    std::vector<std::string> journal;

    bool IsPluginEngine() const override { return pluginEngine; }
    bool IsRoomRecorder() const override { return roomRecorder; }
    bool IsIdle() const override { return idle; }
    bool IsInCall() const override { return inCall; }
    bool IsRecording() const override { return recording; }
    // A pause counts only while recording, so paused left true after a call reads as not paused.
    bool IsPaused() const override { return recording && paused; }
    bool IsPluginRecording() const override { return pluginEngine && recording; }
    bool IsManualRecord() const override { return manualRecord; }
    int GetLastState() const override { return lastState; }
    int GetCallType() const override { return callType; }
    std::string GetStatusText() const override { return statusText; }
    std::string GetFolderProblem() const override { return folderProblem; }
    std::string GetInterfaceDescription() const override { return interfaceText; }
    std::string GetLastFile() const override { return lastFile; }

    // Starting or stopping always clears the pause, and idle becomes the opposite of on; the
    // result is 1 while recording, 0 otherwise.
    int SetRecord(bool on) override
    {
        Note("SetRecord", on);
        recording = on;
        paused = false;
        idle = !on;
        return recording;
    }
    void SetPause(bool on) override
    {
        Note("SetPause", on);
        paused = on;
    }
    void PostState(int code) override { Note("PostState", code); }
    void MarkNotRecording() override
    {
        journal.push_back("MarkNotRecording");
        lastState = -104;
    }
    // Moves lastState only when it equals `from`: with -104 held, (-104, 0) gives 0, while (-7, 0)
    // leaves -104. The journal gets the entry either way.
    void SettleLastState(int from, int to) override
    {
        journal.push_back("SettleLastState " + std::to_string(from) + " " + std::to_string(to));
        if (lastState == from)
            lastState = to;
    }
    void EnableCapture(bool on) override { Note("EnableCapture", on); }
    void SetInCall(bool on) override
    {
        Note("SetInCall", on);
        inCall = on;
    }
    void SetCallType(int type) override
    {
        Note("SetCallType", type);
        callType = type;
    }
    void SetPort(int port) override { Note("SetPort", port); }
    void ReloadPlugin() override { journal.push_back("ReloadPlugin"); }
    // Reports a device cut once: returns the flag and resets it, so the next call returns false
    // until the test sets it again.
    bool TakeCallCutByDevice() override { return std::exchange(callCutByDevice, false); }
    void Snapshot() override { journal.push_back("Snapshot"); }
    // Engine type 2 selects the room recorder; every other value selects the plug-in engine.
    void Init(int engineType) override
    {
        Note("Init", engineType);
        pluginEngine = engineType != 2;
        roomRecorder = engineType == 2;
    }
    void PrepareRoomRecorder() override { journal.push_back("PrepareRoomRecorder"); }
    void ReleaseRoomRecorder() override { journal.push_back("ReleaseRoomRecorder"); }
    int ReadRoomLevel(uint8_t* bytes, int capacity) override
    {
        // Copies the smaller of capacity and the meter's size: with 10 bytes in level and capacity
        // 4, the first 4 are copied and 4 is returned.
        const int n = std::min(capacity, static_cast<int>(level.size()));
        std::copy_n(level.begin(), n, bytes);
        return n;
    }
    void SetLiveMonitor(bool on) override
    {
        Note("SetLiveMonitor", on);
        liveMonitor = on;
    }
    bool IsLiveMonitor() const override { return liveMonitor; }
    void NotifySavedFile(const std::string& path) override { journal.push_back("NotifySavedFile " + path); }

    std::string GetCallerText() const override { return callerText; }
    void SetCallerText(const std::string& text) override
    {
        journal.push_back("SetCallerText " + text);
        callerText = text;
    }
    std::string GetComment() const override { return comment; }
    void SetComment(const std::string& text) override
    {
        journal.push_back("SetComment " + text);
        comment = text;
    }
    bool GetImportant() const override { return important; }
    void SetImportant(bool on) override
    {
        Note("SetImportant", on);
        important = on;
    }
    int GetDuration() const override { return duration; }
    std::string GetStartTimeText() const override { return startTime; }
    void SetLocalGain(int gain) override { Note("SetLocalGain", gain); }
    void SetRemoteGain(int gain) override { Note("SetRemoteGain", gain); }
    int ReadFirstSideSamples(short* samples) override { return Copy(first, samples); }
    int ReadSecondSideSamples(short* samples) override { return Copy(second, samples); }

    // A call the plug-in engine records.
    void Recording(bool isPaused = false)
    {
        recording = true;
        paused = isPaused;
        // A paused call counts as idle, a running one as busy.
        idle = isPaused;
        inCall = true;
    }
    void Clear() { journal.clear(); }
    bool Did(const std::string& entry) const
    {
        // Entries must match whole, as "SetPause 1"; a prefix such as "SetPause" finds nothing.
        for (const std::string& e : journal)
            if (e == entry)
                return true;
        return false;
    }

private:
    void Note(const char* what, int value)
    {
        journal.push_back(std::string(what) + " " + std::to_string(value));
    }
    static int Copy(const std::vector<short>& from, short* to)
    {
        int n = 0;
        // Stops at the vector's end or 128 samples, whichever comes first, so `to` must have room
        // for 128.
        for (; n < static_cast<int>(from.size()) && n < 128; ++n)
            to[n] = from[n];
        return n;
    }
};
