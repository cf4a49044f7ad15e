// What the host process holds, for endurance and memory runs: resident memory (now and at its
// peak) and open descriptors.
#pragma once

#include <string>

namespace hostapp {

// "rss_kib=N peak_kib=P fds=M" as the system reports them (/proc/self), or "unavailable" where
// it does not.
std::string resourceUsage();

}  // namespace hostapp
