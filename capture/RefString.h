#pragma once
// CRefString: the plug-in's narrow string with shared, copy-on-write storage. Copies share
// the characters (the count changes atomically, so shared storage may be copied and
// released on different threads); the first change gives a string its own copy. One
// string object belongs to one thread at a time. Texts are UTF-8 bytes; white space and
// case are ASCII rules, which leave multibyte sequences untouched.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

class CRefString
{
public:
    CRefString();
    CRefString(const char* text); // NOLINT: converting, as the string type of the design
    CRefString(const char* chars, int length);
    CRefString(const std::string& text); // NOLINT
    CRefString(const CRefString& other);
    CRefString(CRefString&& other) noexcept;
    ~CRefString();

    CRefString& operator=(const CRefString& other);
    CRefString& operator=(CRefString&& other) noexcept;
    CRefString& operator=(const char* text);
    CRefString& operator=(char ch);

    int GetLength() const { return Header()->length; }
    bool IsEmpty() const { return GetLength() == 0; }
    char GetAt(int index) const { return m_pch[index]; }
    char operator[](int index) const { return m_pch[index]; }
    operator const char*() const { return m_pch; } // NOLINT
    const char* c_str() const { return m_pch; }
    std::string str() const { return std::string(m_pch, GetLength()); }

    CRefString& operator+=(const char* text);
    CRefString& operator+=(const CRefString& other);
    CRefString& operator+=(char ch);
    friend CRefString operator+(const CRefString& a, const CRefString& b);
    friend CRefString operator+(const CRefString& a, const char* b);
    friend CRefString operator+(const char* a, const CRefString& b);
    friend CRefString operator+(const CRefString& a, char b);
    friend CRefString operator+(char a, const CRefString& b);

    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);
    char* GetBufferSetLength(int newLength);
    char* LockBuffer();
    void UnlockBuffer();
    void Compact();

    void SetAt(int index, char ch);
    void Empty();
    void TrimLeft();
    void TrimRight();
    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    CRefString Left(int count) const;
    CRefString Right(int count) const;
    CRefString Mid(int first, int count) const;
    CRefString Mid(int first) const;
    CRefString SpanIncluding(const char* set) const;
    CRefString SpanExcluding(const char* set) const;

    int Find(char ch) const;
    int Find(const char* text) const;
    int FindOneOf(const char* set) const;
    int ReverseFind(char ch) const;
    // Case-insensitive (ASCII) comparison: <0, 0 or >0 as this string sorts before, equal
    // to or after the text.
    int CompareNoCase(const char* text) const;
    int Compare(const char* text) const;

    friend bool operator==(const CRefString& a, const CRefString& b) { return a.Compare(b.m_pch) == 0; }
    friend bool operator==(const CRefString& a, const char* b) { return a.Compare(b) == 0; }

    // For tests: whether two strings share one storage, and whether this one is the shared
    // empty storage.
    bool SharesWith(const CRefString& other) const { return m_pch == other.m_pch; }
    bool UsesSharedEmpty() const;

private:
    struct Data
    {
        int32_t refs; // -1: locked buffer, never shared
        int32_t length;
        int32_t capacity;
    };
    Data* Header() const { return reinterpret_cast<Data*>(m_pch) - 1; }
    int32_t Refs() const { return __atomic_load_n(&Header()->refs, __ATOMIC_ACQUIRE); }
    bool IsLocked() const { return !UsesSharedEmpty() && Refs() == -1; }
    static char* Allocate(int capacity);
    void Release();
    void AssignCopy(const char* chars, int length);
    void Append(const char* chars, int length);
    void CopyBeforeWrite();
    void EnsureCapacity(int capacity);
    CRefString Slice(int first, int count) const;

    char* m_pch;
};

// The message text of the calling thread's last system error (first line), or
// "unkown error" when the system has none.
CRefString GetLastErrorText();
