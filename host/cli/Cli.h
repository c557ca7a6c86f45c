#pragma once

// orlith-host: the command line through which a person uses MB Orlith on this machine.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host::cli
{

/** A command line that cannot be understood; exit code 2. */
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class Command { none, help, version, measure, align, bounce, demo };

struct Options
{
    Command command = Command::none;
    std::string helpTopic;                  // help: the command asked about, if any
    std::vector<std::string> files;
    std::string component;                  // empty: $ORLITH_COMPONENT, then the one built with orlith-host
    std::string session;                    // archive to restore first and store after a good run
    std::string json;                       // write the measurement as JSON here ("-": standard output)
    std::string out;                        // folder for exported or bounced files (demo: its folder)
    bool quiet = false;
    std::string editorPng;                  // paint the editor into this PNG file at the end
    std::optional<std::pair<uint32_t, uint32_t>> editorSize;   // its size; none: as it opens
    bool window = false;                    // open the editor in a window at the end until it is closed

    std::optional<std::string> reference;
    std::optional<bool> toLatest;
    std::optional<std::pair<double, double>> selection;   // seconds; {0, 0}: none
    std::vector<std::string> mics;          // align only these (else "Align all")
    std::vector<std::string> flips;
    std::vector<std::pair<std::string, int>> trims;
};

/** Parses the arguments after the program name; throws UsageError with one sentence. */
Options parseArguments (const std::vector<std::string>& arguments);

/** The help text: the overview, or one command's when topic names one. */
std::string helpText (const std::string& topic = {});

/** Runs orlith-host; returns the exit code (0 done, 1 failed, 2 bad command line). Results go to
    out, progress and failures to err. */
int run (const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

} // namespace host::cli
