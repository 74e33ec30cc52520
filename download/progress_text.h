// The words and numbers a user sees for a download in progress.
#pragma once

#include <cstdint>
#include <string>

#include "download/download.h"

// "12.3 MB", "512 kB", "87 bytes" (decimal units).
std::string size_text(int64_t octets);
// "4.2 MB/s"
std::string rate_text(double octets_per_second);
// "0:09", "12:05", "1:02:03"
std::string duration_text(int64_t seconds);
// "12.3 MB of 50.0 MB, 4.2 MB/s, 0:09 left"; parts that are not known yet
// are left out.
std::string progress_text(const DOWNLOAD_PROGRESS& p);
// Whole percent done, or -1 while the size is unknown.
int progress_percent(const DOWNLOAD_PROGRESS& p);
