// The numbers in terrain-import's words (see message_text.h).
#include "message_text.h"

#include <cmath>

// Turns numbers into message text, picking the printf format or unit by magnitude, so that a small
// value does not shrink to zero: Metres(0.04) gives "0.04".
std::string Metres(double v) {
    return Format(std::fabs(v) >= 0.1 || v == 0 ? "%.1f" : "%.3g", v);
}

std::string Fixed(double v, int decimals) {
    return Format("%.*f", decimals, v);
}

std::string Number(double v) {
    return Format("%g", v);
}

std::string Count(long long n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// A share of 0.004 reads "under 1 %", exactly 0 reads "0 %".
std::string Percent(double share) {
    return share > 0 && share < 0.01 ? "under 1 %" : Format("%.0f %%", share * 100);
}

std::string Bytes(double bytes) {
    return bytes < 1e3 ? Format("%.0f B", bytes) : bytes < 1e6 ? Format("%.1f kB", bytes / 1e3)
                                                               : Format("%.1f MB", bytes / 1e6);
}
