#pragma once
// One declaration per Python callable (method, constructor, module function):
// its name, its parameters with their defaults, and the documentation that
// follows the text signature. Everything else derives from it at compile
// time: the matcher's format and keyword list, the required count, the text
// signature, the typed values and their defaults.
//
//   method<"send", &session_send, params(arg("to"), arg("body"), arg("requires_ack") = false)>()
//
// The body takes the receiver (self, or the class for a constructor) and one
// value per parameter, in order; the value types pick the conversions
// (ArgConverter), so a parameter without its value, or a default that does
// not suit the value's type, does not compile. A method without parameters
// is a METH_NOARGS function as it stands.
//
// The text signature is written as the interpreter reads it: the name, the
// parameters in parentheses ("$self" first for a method), defaults as Python
// literals (False, True, None, "text"), a line feed, two hyphens and two line
// feeds, then the rest of the documentation.
#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/binding.hpp"

namespace qel::python {

// A text usable as a template argument ("send").
template <std::size_t N>
struct FixedText {
  char chars[N]{};
  constexpr FixedText(const char (&text)[N]) {  // NOLINT: implicit, so a literal can stand for it
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  [[nodiscard]] constexpr std::string_view view() const { return {chars, N - 1}; }
};

// What a parameter takes when its argument is left out.
enum class DefaultKind : unsigned char { Required, False, True, None, Text };

// The None default: arg("task") = none.
struct NoneDefault {};
inline constexpr NoneDefault none{};

inline constexpr std::size_t kMaxParameterText = 32;

// One parameter: arg("selection") = "actionable".
struct Parameter {
  char name[kMaxParameterText]{};
  DefaultKind kind = DefaultKind::Required;
  char text[kMaxParameterText]{};  // the default when kind is Text

  [[nodiscard]] constexpr std::string_view name_view() const { return name; }
  [[nodiscard]] constexpr std::string_view text_view() const { return text; }

  constexpr Parameter operator=(bool value) const {  // NOLINT: the default's notation, returns a new parameter
    return with(value ? DefaultKind::True : DefaultKind::False, "");
  }
  constexpr Parameter operator=(NoneDefault) const { return with(DefaultKind::None, ""); }  // NOLINT: as above
  template <std::size_t N>
  constexpr Parameter operator=(const char (&value)[N]) const {  // NOLINT: as above
    static_assert(N <= kMaxParameterText, "default text too long");
    return with(DefaultKind::Text, value);
  }

 private:
  constexpr Parameter with(DefaultKind new_kind, std::string_view value) const {
    Parameter changed = *this;
    changed.kind = new_kind;
    for (std::size_t i = 0; i < value.size(); ++i) changed.text[i] = value[i];
    return changed;
  }
};

template <std::size_t N>
[[nodiscard]] constexpr Parameter arg(const char (&name)[N]) {
  static_assert(N <= kMaxParameterText, "parameter name too long");
  Parameter parameter;
  for (std::size_t i = 0; i < N; ++i) parameter.name[i] = name[i];
  return parameter;
}

// A callable's parameters, in order.
template <std::size_t N>
struct Parameters {
  static constexpr std::size_t size = N;
  Parameter items[N > 0 ? N : 1]{};
};

template <class... P>
[[nodiscard]] constexpr Parameters<sizeof...(P)> params(P... parameters) {
  static_assert((std::is_same_v<P, Parameter> && ...), "params() takes arg(...) rows");
  return Parameters<sizeof...(P)>{{parameters...}};
}

namespace declaration_detail {

// Appends to `out`, or only counts when `out` is null.
struct TextWriter {
  char* out = nullptr;
  std::size_t size = 0;
  constexpr void put(std::string_view text) {
    for (char c : text) {
      if (out != nullptr) out[size] = c;
      ++size;
    }
  }
};

template <auto P>
constexpr std::size_t required_count() {
  std::size_t count = 0;
  while (count < P.size && P.items[count].kind == DefaultKind::Required) ++count;
  return count;
}

template <auto P>
constexpr bool defaults_trail() {
  for (std::size_t i = required_count<P>(); i < P.size; ++i) {
    if (P.items[i].kind == DefaultKind::Required) return false;
  }
  return true;
}

template <auto P>
constexpr bool names_distinct() {
  for (std::size_t i = 0; i < P.size; ++i) {
    if (P.items[i].name_view().empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (P.items[i].name_view() == P.items[j].name_view()) return false;
    }
  }
  return true;
}

// "name($self, a, b=False)\n--\n\n" followed by the rest of the documentation.
template <FixedText Name, auto P, FixedText Rest, bool Self>
constexpr void write_documentation(TextWriter& writer) {
  writer.put(Name.view());
  writer.put("(");
  if (Self) writer.put(P.size > 0 ? "$self, " : "$self");
  for (std::size_t i = 0; i < P.size; ++i) {
    const Parameter& parameter = P.items[i];
    if (i > 0) writer.put(", ");
    writer.put(parameter.name_view());
    switch (parameter.kind) {
      case DefaultKind::Required: break;
      case DefaultKind::False: writer.put("=False"); break;
      case DefaultKind::True: writer.put("=True"); break;
      case DefaultKind::None: writer.put("=None"); break;
      case DefaultKind::Text:
        writer.put("=\"");
        writer.put(parameter.text_view());
        writer.put("\"");
        break;
    }
  }
  writer.put(")\n--\n\n");
  writer.put(Rest.view());
}

// The matcher's format: "O" per required parameter, '|', "O" per optional
// one, ':' and the name its errors use.
template <FixedText Name, auto P>
constexpr void write_format(TextWriter& writer) {
  for (std::size_t i = 0; i < P.size; ++i) {
    if (i == required_count<P>()) writer.put("|");
    writer.put("O");
  }
  writer.put(":");
  writer.put(Name.view());
}

// A NUL-terminated text made by `Write` at compile time.
template <auto Write>
struct BuiltText {
  static constexpr std::size_t length = [] {
    TextWriter counter;
    Write(counter);
    return counter.size;
  }();
  static constexpr std::array<char, length + 1> text = [] {
    std::array<char, length + 1> chars{};
    TextWriter writer{chars.data()};
    Write(writer);
    return chars;
  }();
};

template <FixedText Name, auto P, FixedText Rest, bool Self>
constexpr const char* documentation() {
  return BuiltText<&write_documentation<Name, P, Rest, Self>>::text.data();
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The value a parameter starts from: its default, or an empty value for a
// required one (always overwritten).
template <class T, Parameter D>
T initial_value() {
  if constexpr (D.kind == DefaultKind::Required) {
    return T{};
  } else if constexpr (D.kind == DefaultKind::False || D.kind == DefaultKind::True) {
    static_assert(std::is_same_v<T, bool>, "a False or True default needs a bool value");
    return D.kind == DefaultKind::True;
  } else if constexpr (D.kind == DefaultKind::None) {
    static_assert(IsOptional<T>::value, "a None default needs an optional value");
    return T{};
  } else {
    static_assert(std::is_constructible_v<T, std::string>, "a text default needs a text value");
    return T(std::string(D.text));
  }
}

template <class Body>
struct BodyTraits;
template <class R, class Receiver, class... Ts>
struct BodyTraits<R (*)(Receiver, Ts...)> {
  using Values = std::tuple<std::remove_cvref_t<Ts>...>;
};

template <auto P, class... Ts, std::size_t... I>
std::optional<std::tuple<Ts...>> convert_arguments(PyObject* const* given, std::index_sequence<I...>) {
  std::tuple<Ts...> values{initial_value<Ts, P.items[I]>()...};
  auto convert_one = [](PyObject* argument, auto& out, const char* name) {
    if (argument == nullptr) return true;
    if (ArgConverter<std::remove_cvref_t<decltype(out)>>::convert(argument, out)) return true;
    note_while_processing(name);
    return false;
  };
  if (!(convert_one(given[I], std::get<I>(values), P.items[I].name) && ...)) return std::nullopt;
  return std::optional<std::tuple<Ts...>>(std::move(values));
}

template <FixedText Name, auto P, class Values>
struct Parser;
template <FixedText Name, auto P, class... Ts>
struct Parser<Name, P, std::tuple<Ts...>> {
  static_assert(sizeof...(Ts) == P.size, "one declared parameter per value of the body");
  static_assert(P.size <= kMaxMatchedArguments, "too many parameters for the argument matcher");
  static_assert(defaults_trail<P>(), "a parameter without default follows one with a default");
  static_assert(names_distinct<P>(), "parameter names must be present and distinct");

  static std::optional<std::tuple<Ts...>> parse(PyObject* args, PyObject* kwargs) {
    static constexpr const char* format = BuiltText<&write_format<Name, P>>::text.data();
    static const std::array<const char*, P.size> names = [] {
      std::array<const char*, P.size> list{};
      for (std::size_t i = 0; i < P.size; ++i) list[i] = P.items[i].name;
      return list;
    }();
    PyObject* given[P.size > 0 ? P.size : 1] = {};
    if (!match_arguments(format, names.data(), static_cast<int>(P.size), args, kwargs, given)) return std::nullopt;
    return convert_arguments<P, Ts...>(given, std::index_sequence_for<Ts...>{});
  }
};

// The entry point of a body with parameters: matches and converts the
// arguments, then runs the body with them.
template <FixedText Name, auto Body, auto P, class Receiver>
PyObject* call_with_arguments(Receiver receiver, PyObject* args, PyObject* kwargs) {
  return guard_entry([&]() -> PyObject* {
    auto values = Parser<Name, P, typename BodyTraits<decltype(Body)>::Values>::parse(args, kwargs);
    if (!values) return nullptr;
    return std::apply([&](auto&... value) { return Body(receiver, std::move(value)...); }, *values);
  });
}

template <FixedText Name, auto Body, auto P, FixedText Rest, bool Self>
PyMethodDef method_row() {
  const char* doc = documentation<Name, P, Rest, Self>();
  if constexpr (P.size == 0) {
    static_assert(std::is_convertible_v<decltype(Body), PyCFunction>,
                  "a callable without parameters is a METH_NOARGS function");
    return {Name.chars, Body, METH_NOARGS, doc};
  } else {
    auto* entry = &call_with_arguments<Name, Body, P, PyObject*>;
    return {Name.chars, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
            METH_VARARGS | METH_KEYWORDS, doc};
  }
}

}  // namespace declaration_detail

// A row of a method table: `Body(self, values...)`, or a METH_NOARGS
// function when there are no parameters; `Rest` follows the text signature.
template <FixedText Name, auto Body, auto P = params(), FixedText Rest = "">
[[nodiscard]] PyMethodDef method() {
  return declaration_detail::method_row<Name, Body, P, Rest, true>();
}

// A module function (no self in its text signature).
template <FixedText Name, auto Body, auto P = params(), FixedText Rest = "">
[[nodiscard]] PyMethodDef module_function() {
  return declaration_detail::method_row<Name, Body, P, Rest, false>();
}

inline constexpr PyMethodDef kMethodEnd{nullptr, nullptr, 0, nullptr};

// A class's constructor: `Body(type, values...)` builds the instance; its
// text signature is the class's documentation.
template <FixedText Name, auto Body, auto P>
struct Constructor {
  [[nodiscard]] static PyType_Slot doc_slot() {
    return {Py_tp_doc, const_cast<char*>(declaration_detail::documentation<Name, P, "", false>())};
  }
  [[nodiscard]] static PyType_Slot new_slot() {
    auto* entry = &declaration_detail::call_with_arguments<Name, Body, P, PyTypeObject*>;
    return {Py_tp_new, reinterpret_cast<void*>(entry)};
  }
};

}  // namespace qel::python
