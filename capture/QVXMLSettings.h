#pragma once
// CQVXMLSettings: one TinyXML document under a key/value settings file: load, save, create
// with the fixed skeleton (declaration 1.0/UTF-8, root element with a "version" attribute),
// null-safe navigation and typed element texts and attributes. It knows no keys: the
// settings classes above it decide what to look for. Failures come back as false or a
// missing node; nothing is logged here. No lock: users serialise calls on one instance.
#include <memory>
#include <string>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

class CQVXMLSettings
{
public:
    // Largest file Load reads; a larger one does not load.
    static constexpr long kMaxFileBytes = 16 << 20;

    CQVXMLSettings();
    virtual ~CQVXMLSettings();
    CQVXMLSettings(const CQVXMLSettings&) = delete;
    CQVXMLSettings& operator=(const CQVXMLSettings&) = delete;

    // The library's shared instance (created on first use, released at unload).
    static CQVXMLSettings& Instance();
    static void ReleaseInstance();

    // True when the file was read, parsed and has a root element; then rootName and
    // version receive the root's name and "version" attribute (empty when absent).
    // Otherwise LastError() says why, for the caller's log.
    // text, when given, receives the text that was parsed.
    bool Load(const std::string& path, std::string* rootName = nullptr, std::string* version = nullptr,
              std::string* text = nullptr);
    // The file's text as Load reads it (up to kMaxFileBytes); false when it cannot be read.
    static bool ReadText(const std::string& path, std::string& text);
    const std::string& LastError() const { return lastError_; }
    // Whether a text can be an element's name (and so a key of a settings section).
    static bool IsElementName(const std::string& name);
    // True when the path names no file at all (as opposed to one that does not parse).
    static bool FileMissing(const std::string& path);
    TiXmlElement* Create(const std::string& path, const std::string& rootName, const std::string& version);
    // Writes the document to the file name of the last Load or Create, atomically
    // (temporary file and rename); false when there is none, it cannot be written, or the
    // text would not parse back (then the file is left as it was).
    bool Save();
    TiXmlElement* GetRoot() const;
    const std::string& FileName() const { return fileName_; }

    static TiXmlElement* FirstChild(TiXmlNode* node, const char* name);
    static TiXmlElement* NextSibling(TiXmlNode* node, const char* name);
    static TiXmlElement* AddElement(TiXmlNode* parent, const char* name);
    static bool RemoveFirstChild(TiXmlNode* node);
    static void AddComment(TiXmlNode* node, const char* text);

    // Element texts. Getters set the output to the default first and return true only
    // when a value was found.
    static bool GetText(TiXmlNode* node, std::string& out, const std::string& defaultValue = {});
    static bool GetText(TiXmlNode* node, int& out, int defaultValue = 0);
    static bool GetText(TiXmlNode* node, double& out, double defaultValue = 0);
    static bool GetText(TiXmlNode* node, bool& out, bool defaultValue = false);
    static void AddText(TiXmlNode* node, const std::string& text);
    static void AddText(TiXmlNode* node, const char* text) { AddText(node, std::string(text ? text : "")); }
    static void AddText(TiXmlNode* node, int value);
    static void AddText(TiXmlNode* node, double value);
    static void AddText(TiXmlNode* node, bool value);

    static bool GetAttribute(TiXmlElement* element, const char* name, std::string& out,
                             const std::string& defaultValue = {});
    static bool GetAttribute(TiXmlElement* element, const char* name, int& out, int defaultValue = 0);
    static bool GetAttribute(TiXmlElement* element, const char* name, double& out, double defaultValue = 0);
    static bool GetAttribute(TiXmlElement* element, const char* name, bool& out, bool defaultValue = false);
    static void SetAttribute(TiXmlElement* element, const char* name, const std::string& value);
    static void SetAttribute(TiXmlElement* element, const char* name, const char* value)
    {
        SetAttribute(element, name, std::string(value ? value : ""));
    }
    static void SetAttribute(TiXmlElement* element, const char* name, int value);
    static void SetAttribute(TiXmlElement* element, const char* name, double value);
    static void SetAttribute(TiXmlElement* element, const char* name, bool value);

    // The settings classes' look-up: the first "section" child of the root whose "name"
    // attribute is exactly sectionName, or none.
    TiXmlElement* FindSection(const char* sectionName) const;

private:
    std::string fileName_;
    std::string lastError_;
    std::unique_ptr<TiXmlDocument> document_;
};
