#pragma once
// Registry in place of the Windows one: one text file per hive, keys as sections, string and
// 32-bit number values. Key paths use '\' between parts; key and value names compare
// case-insensitively (ASCII and the Latin-1 letters of UTF-8). Names are opaque strings and
// never become file-system paths. Every write takes an advisory lock on the hive, re-reads
// it, and replaces the file atomically, so concurrent writers lose nothing and a crash
// leaves the previous file whole.
//
// Hive files: HKEY_CURRENT_USER $XDG_CONFIG_HOME/tarnovel/hkcu.reg (else ~/.config/...),
// the others <etc>/tarnovel/{hklm,hkcr,hku}.reg, <etc> being the etc folder of the prefix the
// program is installed under (/etc for /usr, /usr/local/etc for /usr/local); each can be named by the
// environment variables TRNVL_HKCU_FILE, TRNVL_HKLM_FILE, TRNVL_HKCR_FILE, TRNVL_HKU_FILE.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { local_machine, current_user, classes_root, users };

// The hive named exactly by "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT" or "HKEY_USERS".
std::optional<Hive> hive_from_root_name(std::string_view root);

// The etc folder of the installation a program at `program` belongs to: <prefix>/etc for a
// program in <prefix>/bin, /etc for the prefix /usr (as the GNU install directories have it; a
// /usr tree staged under another root finds its etc beside that usr); `fallback` for a program
// outside an installation, such as the build tree.
std::filesystem::path installation_etc_dir(const std::filesystem::path& program,
                                           const std::filesystem::path& fallback);

// File that holds a hive (after the environment overrides).
std::filesystem::path hive_file(Hive hive);

struct Value {
    enum class Type { string, number };
    Type type = Type::string;
    std::string text;         // for strings: the stored bytes
    std::uint32_t number = 0; // for numbers
};

enum class Status {
    ok,
    not_found,  // key or value missing
    wrong_type, // value exists with the other type
    unreadable, // hive missing access rights, or its file is broken
    write_failed,
    bad_name, // empty key part, or a control character in a name
};

// True when the key exists (created explicitly or as the parent of another key).
bool key_exists(Hive hive, std::string_view key);

// Value of key\name; nullopt with status when missing or unreadable.
std::optional<Value> get_value(Hive hive, std::string_view key, std::string_view name,
                               Status* status = nullptr);

// String value of key\name; nullopt with status (wrong_type for a number) otherwise.
std::optional<std::string> get_string(Hive hive, std::string_view key, std::string_view name,
                                      Status* status = nullptr);

// Number value of key\name; nullopt with status (wrong_type for a string) otherwise.
std::optional<std::uint32_t> get_number(Hive hive, std::string_view key, std::string_view name,
                                        Status* status = nullptr);

// Names of the values of a key, in stored order.
std::vector<std::string> value_names(Hive hive, std::string_view key);

// A set of changes applied to one hive in one locked, atomic write; nothing when it fails.
class Transaction {
public:
    explicit Transaction(Hive hive) : m_hive(hive) {}

    void create_key(std::string_view key);
    void set_string(std::string_view key, std::string_view name, std::string_view value);
    void set_number(std::string_view key, std::string_view name, std::uint32_t value);
    void delete_value(std::string_view key, std::string_view name);
    void delete_key(std::string_view key); // with its sub-keys

    bool empty() const { return m_ops.empty(); }
    [[nodiscard]] Status commit();

private:
    struct Op {
        enum class Kind { create_key, set, delete_value, delete_key } kind;
        std::string key;
        std::string name;
        Value value;
    };
    Hive m_hive;
    std::vector<Op> m_ops;
};

// Single-change shorthands for Transaction.
[[nodiscard]] Status set_string(Hive hive, std::string_view key, std::string_view name,
                                std::string_view value);
[[nodiscard]] Status set_number(Hive hive, std::string_view key, std::string_view name, std::uint32_t value);
[[nodiscard]] Status create_key(Hive hive, std::string_view key);
[[nodiscard]] Status delete_value(Hive hive, std::string_view key, std::string_view name);

} // namespace platform::registry
