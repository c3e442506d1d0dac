// Shows the notified values of a subscribed characteristic as they arrive,
// with their time and the running rate, until a count, a time or Ctrl-C.
#pragma once

#include <cstdint>
#include <optional>

#include "host.h"
#include "output.h"

namespace pelorin::tool {

struct TLiveLimits {
    std::optional<uint64_t> count;
    std::optional<double> seconds;
};

struct TLiveSummary {
    uint64_t count = 0;
    double seconds = 0;          // from the start to the end of the watch
    double first = 0, last = 0;  // times of the first and the last value
    const char* ended_by = "";   // "count", "seconds", "interrupt"
};

// "12 values in 3.0 s (4.0/s)"
std::string SummaryText(const TLiveSummary& summary);
nlohmann::json SummaryJson(const TLiveSummary& summary);

// Values go to out.Line, and to the array `values` of the document, or
// without one each at once as a JSON line.
TLiveSummary ShowLiveValues(THost& host, const TCharInfo& info, const TLiveLimits& limits, TOutput& out,
                            nlohmann::json* values);

}  // namespace pelorin::tool
