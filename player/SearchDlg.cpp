/*
 * Returns the search fields in display order, each pairing an item id with its label.
 */
#include "player/SearchDlg.h"

std::vector<CSearchDlg::Field> CSearchDlg::Fields()
{
    return {{2020, "User ID"}, {2021, "Caller ID"}, {2022, "Comment"}, {2023, "All"}};
}
