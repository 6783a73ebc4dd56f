// A small JSON value for --json output: objects keep their keys in the order
// they were set.
#ifndef HALVEXCTL_JSON_H
#define HALVEXCTL_JSON_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvexctl {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : value_(b) {}
  Json(int i) : value_(static_cast<std::int64_t>(i)) {}
  Json(unsigned i) : value_(static_cast<std::int64_t>(i)) {}
  Json(long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(unsigned long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(long long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(unsigned long long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(double d) : value_(d) {}
  Json(const char *s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(Array a) : value_(std::move(a)) {}

  static Json MakeObject() {
    Json j;
    j.value_ = Object{};
    return j;
  }
  static Json MakeArray() { return Json(Array{}); }
  template <typename Container>
  static Json ArrayOf(const Container &values) {
    Array a;
    for (const auto &v : values) a.emplace_back(v);
    return Json(std::move(a));
  }

  // Sets a key of an object (replacing an earlier value of that key).
  Json &Set(const std::string &key, Json value);
  // Appends to an array.
  Json &Push(Json value);

  std::string Dump() const;

 private:
  void DumpTo(std::string &out) const;
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> value_;
};

}  // namespace halvexctl

#endif  // HALVEXCTL_JSON_H
