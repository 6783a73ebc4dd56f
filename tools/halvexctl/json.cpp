/*
 * Builds JSON values in place and writes them out as text on a single line. Set and Push change
 * the object or array they are called on and return it, so calls can be chained. Dump starts an
 * empty string that DumpTo extends, calling itself for nested values, while object keys and string
 * values share one quoting routine.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

namespace halvexctl {

Json &Json::Set(const std::string &key, Json value) {
  // std::get throws std::bad_variant_access unless this value is already an object. A default Json
  // is null, so start from MakeObject.
  auto &object = std::get<Object>(value_);
  // Setting "a", "b" and then "a" again keeps "a" first, with the new value.
  for (auto &[k, v] : object) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  object.emplace_back(key, std::move(value));
  return *this;
}

Json &Json::Push(Json value) {
  std::get<Array>(value_).push_back(std::move(value));
  return *this;
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

namespace {

void Quote(const std::string &s, std::string &out) {
  out += '"';
  // Read as unsigned, the bytes of a UTF-8 sequence are 0x80 or more and pass through unchanged.
  // As a signed char they would be negative and fall into the control-character branch.
  for (const unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

void Json::DumpTo(std::string &out) const {
  if (std::holds_alternative<std::nullptr_t>(value_)) {
    out += "null";
  } else if (const bool *b = std::get_if<bool>(&value_)) {
    out += *b ? "true" : "false";
  } else if (const std::int64_t *i = std::get_if<std::int64_t>(&value_)) {
    out += std::to_string(*i);
  } else if (const double *d = std::get_if<double>(&value_)) {
    // JSON has no notation for NaN or infinity, so both become null.
    if (!std::isfinite(*d)) {
      out += "null";
    } else {
      char buf[32];
      // Six significant digits are kept: 0.1 prints as 0.1, 1234567.0 as 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%.6g", *d);
      out += buf;
    }
  } else if (const std::string *s = std::get_if<std::string>(&value_)) {
    Quote(*s, out);
  } else if (const Array *a = std::get_if<Array>(&value_)) {
    out += '[';
    for (std::size_t n = 0; n < a->size(); ++n) {
      if (n) out += ", ";
      (*a)[n].DumpTo(out);
    }
    out += ']';
  } else if (const Object *o = std::get_if<Object>(&value_)) {
    out += '{';
    for (std::size_t n = 0; n < o->size(); ++n) {
      if (n) out += ", ";
      Quote((*o)[n].first, out);
      out += ": ";
      (*o)[n].second.DumpTo(out);
    }
    out += '}';
  }
}

}  // namespace halvexctl
