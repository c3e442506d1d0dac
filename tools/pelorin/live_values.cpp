/*
 * Watches the notified values of one characteristic. ShowLiveValues takes events from the host one
 * at a time, keeps the notifications of the wanted ServChar, and prints each with its time and the
 * running rate. It fills a TLiveSummary on the way, which SummaryText and SummaryJson turn into
 * words and JSON. Times are seconds since the start of the watch. Nothing here subscribes, so that
 * must be done before.
 */
#include "live_values.h"

#include <cmath>
#include <cstdio>

#include "format.h"
#include "interrupt.h"
#include "show.h"

namespace pelorin::tool {

namespace {
// Values after the first over the time since it, as the running rate.
double RateOf(uint64_t count, double first, double last) {
    // Counts the gaps, not the values: 5 values from 1.0 s to 3.0 s are 4 / 2.0 = 2.0/s. A single
    // value, or several at one instant, have no rate and give 0.
    return count >= 2 && last > first ? (count - 1) / (last - first) : 0.0;
}
double RateOf(const TLiveSummary& s) {
    return RateOf(s.count, s.first, s.last);
}
}  // namespace

std::string SummaryText(const TLiveSummary& s) {
    return std::to_string(s.count) + (s.count == 1 ? " value" : " values") + " in " + SecondsText(s.seconds) +
           " (" + RateText(RateOf(s)) + ")";
}

nlohmann::json SummaryJson(const TLiveSummary& s) {
    // The time is cut to whole milliseconds, the rate rounded to three decimals.
    return {{"count", s.count},
            {"elapsed_ms", int64_t(s.seconds * 1000)},
            {"rate_per_s", std::round(RateOf(s) * 1000) / 1000},
            {"ended_by", s.ended_by}};
}

TLiveSummary ShowLiveValues(THost& host, const TCharInfo& info, const TLiveLimits& limits, TOutput& out,
                            nlohmann::json* values) {
    using namespace std::chrono;
    const auto start = TClock::now();
    // Without a time limit the end is the clock's maximum, so the min below always picks the half
    // second.
    const auto end = limits.seconds
                         ? start + duration_cast<TClock::duration>(duration<double>(*limits.seconds))
                         : TClock::time_point::max();
    TLiveSummary summary;
    out.Line("    TIME    RATE  VALUE");
    for (;;) {
        if (Interrupted()) {
            summary.ended_by = "interrupt";
            break;
        }
        // Tested before an event is taken, so a count of 0 ends at once.
        if (limits.count && summary.count >= *limits.count) {
            summary.ended_by = "count";
            break;
        }
        const auto now = TClock::now();
        if (now >= end) {
            summary.ended_by = "seconds";
            break;
        }
        // Waits half a second at most, so that Ctrl-C and the limits are looked at even when no
        // event comes.
        const auto e = host.Next(std::min(end, now + milliseconds(500)));
        if (!e) {
            // A stream that ends (a recording's) leaves the watch waiting:
            // say so on the terminal.
            const double quiet = duration<double>(TClock::now() - start).count() - summary.last;
            // Before the first value `last` is 0, so the quiet time runs from the start.
            if (quiet >= 1.0)
                out.Progress("waiting for values: " + std::to_string(summary.count) + " so far, none for " +
                             SecondsText(quiet) + (limits.count || limits.seconds ? "" : " (Ctrl-C stops)"));
            continue;
        }
        if (e->kind == TEventKind::Disconnected)
            throw TToolError(TExit::Failed,
                             "the link went down after " + std::to_string(summary.count) + " values");
        if (e->kind != TEventKind::Notify || e->serv_char != info.serv_char) continue;
        ++summary.count;
        const double t = duration<double>(e->at - start).count();
        if (summary.count == 1) summary.first = t;
        summary.last = t;
        char head[32];
        if (const double rate = RateOf(summary); rate > 0) {
            std::snprintf(head, sizeof head, "%8.3f %5.1f/s", t, rate);
        } else {
            // As wide as the form with a rate, 16 columns; with the two spaces after it that makes
            // the indent of 18 below.
            std::snprintf(head, sizeof head, "%8.3f       -", t);
        }
        std::vector<std::string> lines;
        AppendFitting(lines, std::string(head) + "  " + HexText(e->value), DecodedText(info, e->value),
                      std::string(18, ' '));
        for (const auto& l : lines) out.Line(l);
        nlohmann::json v = ValueJson(info, e->value);
        // Milliseconds with one decimal: 1.23456 s becomes 1234.6.
        v["t_ms"] = std::round(t * 10000) / 10;
        v["status"] = e->status;
        if (values)
            values->push_back(std::move(v));
        else
            out.JsonLine(v);
    }
    summary.seconds = duration<double>(TClock::now() - start).count();
    return summary;
}

}  // namespace pelorin::tool
