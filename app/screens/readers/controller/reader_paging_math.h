#pragma once

#include <QList>

namespace pagora {

// The page or image a fraction of a book falls on, counting from 1: ceil(count · fraction), less a
// hair so that a fraction stored as i/count (and rounded up a little in binary, as 7/25 is) comes
// back as i and not i + 1.
int pageForFraction(int count, double fraction);

// The 1-based page a PDF of `totalPages` pages opens at for a jump fraction: 1 … totalPages.
int pdfJumpPage(int totalPages, double fraction);
// The fraction stored for a page: page / total before the last page, exactly 1 on it.
double pdfProgress(int currentPage, int totalPages);
// The pages the drawer lists: every ceil(total / 20)-th page from 1, and the last page; at most 21.
QList<int> pdfDrawerPages(int totalPages);

// The 0-based image an image book of `count` images opens at for a stored fraction: 0 … count - 1.
int imageIndexForProgress(int count, double fraction);

} // namespace pagora
