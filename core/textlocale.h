// Numbers in parameter texts and in the saved state are always written and read
// with a decimal point: hosts often switch the process locale to the user's, and a
// state saved as "0,5" must not load as 0 elsewhere. The C locale is made current
// for this thread for the lifetime of a CTextLocale.
#pragma once

#include <clocale>
#include <locale.h>

struct CTextLocale {
    locale_t loc;
    locale_t prev;
    CTextLocale() : loc(newlocale(LC_ALL_MASK, "C", locale_t(0))), prev(loc ? uselocale(loc) : locale_t(0)) {}
    ~CTextLocale() {
        if (loc) {
            uselocale(prev);
            freelocale(loc);
        }
    }
    CTextLocale(const CTextLocale&) = delete;
    CTextLocale& operator=(const CTextLocale&) = delete;
};
