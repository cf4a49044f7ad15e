// What the host process holds, for endurance runs: resident memory and open descriptors.
#pragma once

#include <string>

namespace hostapp {

// "rss_kib=N fds=M" as the system reports them (/proc/self), or "unavailable" where it does not.
std::string resourceUsage();

}  // namespace hostapp
