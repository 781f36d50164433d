#pragma once
// What the probe saw when it ran: it stands in for quarn and for the compilers, and appends one
// record per run to "<its own executable path>.record" (found through /proc/self/exe), so that
// its environment stays exactly what the program under test handed on.

#include <string>
#include <vector>

namespace rig {

// What a descriptor was open on: enough to tell it is the very open file a test set up.
struct OpenFile {
    int mode = 0;                   // F_GETFL, only its access mode and O_PATH bits
    unsigned long long device = 0;  // fstat st_dev
    unsigned long long inode = 0;   // fstat st_ino
};

struct ProbeRecord {
    std::vector<std::string> argv;            // byte-exact, argv[0] first
    std::vector<std::string> env;             // byte-exact "NAME=value" entries, in order
    std::string exe;                          // readlink /proc/self/exe
    std::string cwd;                          // getcwd
    bool sigpipe_default = false;             // SIGPIPE disposition was SIG_DFL
    std::vector<int> blocked;                 // signal numbers blocked in its mask, ascending
    bool fd_open[3] = {false, false, false};  // descriptors 0, 1, 2 open
    OpenFile fd_file[3] = {};                 // what each is open on; zero when closed
    std::vector<int> other_open_fds;          // open descriptors above 2, ascending
    unsigned uid = 0;                         // real user id
};

// The record file the probe at `probe_path` writes (probe_path + ".record").
std::string record_path(const std::string& probe_path);

// Every record in the file, in the order of the runs; empty when the file does not exist.
std::vector<ProbeRecord> read_records(const std::string& record_file);

// Serialises a record; the probe and read_records share this one format.
std::string encode_record(const ProbeRecord& record);

}  // namespace rig
