#include "platform/system/Preferences.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/system/Directories.hpp"
#include "platform/system/JsonDepth.hpp"

namespace platform::system {

Preferences::Preferences(std::string domain, std::filesystem::path directory)
    : domain_(std::move(domain)), path_(std::move(directory) / (domain_ + ".json")) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // One value nested past the limit would make every start fail on it; such a
  // file is unreadable like any other.
  auto read = readJsonWithinDepth<nlohmann::json>(text.str());
  if (read.outcome == JsonReadOutcome::parsed && read.value.is_object()) {
    values_ = std::move(read.value);
  } else {
    unreadableFileKept_ = false;
  }
}

Preferences Preferences::forDomain(std::string domain) {
  return Preferences(std::move(domain), preferencesDirectory());
}

bool Preferences::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

std::optional<nlohmann::json> Preferences::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

std::optional<std::string> Preferences::string(const std::string& key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

std::int64_t Preferences::integer(const std::string& key) const {
  auto value = object(key);
  if (!value) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
  if (value->is_number_float()) {
    double d = value->get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    std::int64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return error == std::errc() && end == text.data() + text.size() ? parsed : 0;
  }
  return 0;
}

bool Preferences::boolean(const std::string& key) const {
  auto value = object(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    return text == "YES" || text == "yes" || text == "true" || text == "TRUE" || integer(key) != 0;
  }
  return integer(key) != 0;
}

void Preferences::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
  save();
}

void Preferences::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) == 0) return;
  save();
}

void Preferences::save() {
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  if (!unreadableFileKept_) {
    auto kept = path_;
    kept += ".corrupt";
    std::filesystem::rename(path_, kept, ignored);
    unreadableFileKept_ = true;
  }
  auto temporary = path_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << values_.dump(2) << '\n';
    if (!out) return;
  }
  std::filesystem::rename(temporary, path_, ignored);
}

}  // namespace platform::system
