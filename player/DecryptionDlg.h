#pragma once
// The passphrase prompt's behaviour. The passphrase stays in memory: it is never logged or
// written anywhere by the dialog, and it comes back without white space at either end.
#include <string>

class CDecryptionDlg
{
public:
    enum Control { kPassphrase = 1097 };
    static constexpr const char* kCaption = "Decryption";

    void OnOK(const std::string& typed) { passphrase_ = typed; }
    // The passphrase trimmed (the member itself is trimmed too).
    std::string GetPassphrase();

private:
    std::string passphrase_;
};
