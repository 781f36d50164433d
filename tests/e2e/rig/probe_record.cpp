/*
 * Turns probe records into bytes and back, so that one process can append a record to a file and
 * another can rebuild it later. Encoding writes the fields one after another and closes with an
 * end line; decoding walks the same bytes with a cursor that only moves forward. Both sides must
 * name the same tags in the same order, so a field added to one has to be added at the same place
 * in the other. Malformed input ends in an exception, not in a partial list.
 */
#include "rig/probe_record.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rig {

// A record is a sequence of fields, each "<tag> <count>\n" followed by `count` items, each item
// "<length>:<bytes>\n". Lengths make it byte-exact whatever the items hold.
namespace {

// The size counts bytes, so "-c" becomes "2:-c\n" and an empty string "0:\n"; newlines or colons
// inside an item need no escaping.
void put_item(std::string& out, const std::string& item) {
    out += std::to_string(item.size());
    out += ':';
    out += item;
    out += '\n';
}

void put_field(std::string& out, const char* tag, const std::vector<std::string>& items) {
    out += tag;
    out += ' ';
    out += std::to_string(items.size());
    out += '\n';
    for (const auto& item : items) put_item(out, item);
}

// Holds a view, not a copy, so the string it is built on must outlive it.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool done() const { return pos_ >= data_.size(); }

    void expect(std::string_view text) {
        if (data_.substr(pos_, text.size()) != text)
            throw std::runtime_error("probe record: bad end");
        pos_ += text.size();
    }

    // A field with count 0, such as "blocked 0\n", gives an empty vector and leaves the cursor at
    // the next tag.
    std::vector<std::string> field(const std::string& tag) {
        const std::string head = until(' ');
        if (head != tag)
            throw std::runtime_error("probe record: expected " + tag + ", got " + head);
        const std::size_t count = std::stoul(until('\n'));
        std::vector<std::string> items;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t length = std::stoul(until(':'));
            // The extra 1 is the newline that ends the item. For "2:-c\n" the cursor is at 2 after
            // the colon, and 2 + 2 + 1 = 5 just fits; without the newline the size is 4 and this
            // throws.
            if (pos_ + length + 1 > data_.size())
                throw std::runtime_error("probe record: cut short");
            items.emplace_back(data_.substr(pos_, length));
            pos_ += length + 1;
        }
        return items;
    }

  private:
    // Returns the text before the stop character and moves past that character, so the next read
    // starts right after it.
    std::string until(char stop) {
        const std::size_t end = data_.find(stop, pos_);
        if (end == std::string_view::npos) throw std::runtime_error("probe record: cut short");
        std::string text(data_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return text;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string encode_record(const ProbeRecord& record) {
    std::string out;
    put_field(out, "argv", record.argv);
    put_field(out, "env", record.env);
    // Single values are stored as one-item lists; even an empty one is written as an item, so
    // at(0) finds it when reading.
    put_field(out, "exe", {record.exe});
    put_field(out, "cwd", {record.cwd});
    put_field(out, "sigpipe", {record.sigpipe_default ? "default" : "other"});
    std::vector<std::string> blocked;
    for (int signal : record.blocked) blocked.push_back(std::to_string(signal));
    put_field(out, "blocked", blocked);
    std::vector<std::string> fds;
    for (bool open : record.fd_open) fds.push_back(open ? "open" : "closed");
    put_field(out, "fds", fds);
    std::vector<std::string> files;
    for (const OpenFile& file : record.fd_file) {
        // Three decimal numbers parted by spaces, which the reader splits with stream extraction;
        // a closed descriptor gives "0 0 0".
        files.push_back(std::to_string(file.mode) + " " + std::to_string(file.device) + " " +
                        std::to_string(file.inode));
    }
    put_field(out, "files", files);
    std::vector<std::string> others;
    for (int fd : record.other_open_fds) others.push_back(std::to_string(fd));
    put_field(out, "others", others);
    put_field(out, "uid", {std::to_string(record.uid)});
    out += "end\n";
    return out;
}

std::string record_path(const std::string& probe_path) {
    return probe_path + ".record";
}

std::vector<ProbeRecord> read_records(const std::string& record_file) {
    std::ifstream in(record_file, std::ios::binary);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    Reader reader(data);
    std::vector<ProbeRecord> records;
    while (!reader.done()) {
        ProbeRecord record;
        record.argv = reader.field("argv");
        record.env = reader.field("env");
        record.exe = reader.field("exe").at(0);
        record.cwd = reader.field("cwd").at(0);
        record.sigpipe_default = reader.field("sigpipe").at(0) == "default";
        for (const auto& signal : reader.field("blocked"))
            record.blocked.push_back(std::stoi(signal));
        const auto fds = reader.field("fds");
        // The bound of 3 keeps a longer list from writing past the array; a shorter one leaves the
        // defaults.
        for (std::size_t i = 0; i < 3 && i < fds.size(); ++i) record.fd_open[i] = fds[i] == "open";
        const auto files = reader.field("files");
        for (std::size_t i = 0; i < 3 && i < files.size(); ++i) {
            std::istringstream item(files[i]);
            OpenFile& file = record.fd_file[i];
            if (!(item >> file.mode >> file.device >> file.inode))
                throw std::runtime_error("probe record: bad file " + files[i]);
        }
        for (const auto& fd : reader.field("others"))
            record.other_open_fds.push_back(std::stoi(fd));
        record.uid = static_cast<unsigned>(std::stoul(reader.field("uid").at(0)));
        // Catches a record that stops right after its last field, which the field reads alone
        // would accept.
        reader.expect("end\n");
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace rig
