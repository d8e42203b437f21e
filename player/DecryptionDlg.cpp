/*
 * Trims the stored passphrase in place, then returns a copy.
 */
#include "player/DecryptionDlg.h"

#include <boost/algorithm/string/trim.hpp>

std::string CDecryptionDlg::GetPassphrase()
{
    boost::algorithm::trim(passphrase_);
    return passphrase_;
}
