/*
 * Has a program started at login by keeping one desktop entry file in the user's autostart folder.
 * Registering writes the file, unregistering removes it, and the status is read afresh from it at
 * each call. The folder is looked up each time too, so a change of the environment in between
 * leads to another file.
 */
#include "platform/system/LoginItem.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/system/Directories.hpp"
#include "platform/system/RegularFile.hpp"

namespace platform::system {
namespace {

std::filesystem::path autostartDirectory() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // The base-directory rules ignore a relative XDG_CONFIG_HOME.
  if (configHome != nullptr && *configHome == '/') return std::filesystem::path(configHome) / "autostart";
  return homeDirectory() / ".config" / "autostart";
}

// Strips blanks from both ends; a carriage return counts as one, so files with CRLF line ends
// compare equal too. Text of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

LoginItem::LoginItem(std::string entryName, std::string displayName, std::filesystem::path executable)
    : entryName_(std::move(entryName)), displayName_(std::move(displayName)), executable_(std::move(executable)) {}

std::filesystem::path LoginItem::entryPath() const { return autostartDirectory() / (entryName_ + ".desktop"); }

// Empty when the link cannot be read; registerItem() refuses an empty path.
std::filesystem::path LoginItem::runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// Escapes in two passes, first for the quoted argument and then for the entry's string value:
// /opt/a$b becomes "/opt/a\$b" after the first and "/opt/a\\$b" after the second, the quotes
// included.
std::string LoginItem::execArgument(const std::string& argument) {
  bool reserved = argument.empty();
  std::string quoted;
  for (char c : argument) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw LoginItemError("the program's path holds a control character, which an autostart entry cannot carry");
    }
    if (std::string_view(" \t\"'\\><~|&;$*?#()`=").find(c) != std::string_view::npos) reserved = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // The unquoted branch loses no escapes, as each character given a backslash above is also in the
  // reserved set.
  std::string argumentText = reserved ? "\"" + quoted + "\"" : argument;
  // The entry's own string escapes come on top: a backslash is written twice, and a
  // percent sign would start a field code.
  std::string value;
  for (char c : argumentText) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

LoginItemStatus LoginItem::status() const {
  // No entry, or none this program could have written (a FIFO, a folder, a file of
  // megabytes), starts nothing.
  const auto entry = readRegularFile(entryPath(), ReadLimit::metadata);
  if (!entry) return LoginItemStatus::notRegistered;
  std::istringstream in(*entry);
  std::string line;
  // Keys count in whichever group they stand, and the first line that switches the entry off
  // decides.
  while (std::getline(in, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto key = trimmed(line.substr(0, equals));
    auto value = trimmed(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return LoginItemStatus::notRegistered;
    }
  }
  return LoginItemStatus::enabled;
}

void LoginItem::registerItem() {
  if (executable_.empty() || !executable_.is_absolute()) {
    throw LoginItemError("the program's own path is not known, so it cannot be started at login");
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << displayName_ << "\n"
        << "Exec=" << execArgument(executable_.string()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  auto path = entryPath();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) throw LoginItemError("cannot create " + path.parent_path().string() + ": " + error.message());
  // Written aside and renamed into place, so a session starting meanwhile never reads half an entry.
  auto temporary = path;
  // The process id keeps two processes registering at once off each other's temporary file; the
  // shared folder keeps the rename inside one file system.
  temporary += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << entry.str();
    // Closing flushes the buffer, so a full disk shows in the stream's state before the rename.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      throw LoginItemError("cannot write " + path.string());
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw LoginItemError("cannot write " + path.string() + ": " + error.message());
  }
}

void LoginItem::unregisterItem() {
  std::error_code error;
  // A missing file is no error here: remove() then returns false and leaves the code clear.
  std::filesystem::remove(entryPath(), error);
  if (error) throw LoginItemError("cannot remove " + entryPath().string() + ": " + error.message());
}

}  // namespace platform::system
