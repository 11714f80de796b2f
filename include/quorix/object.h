// Objects that pages reach by name: the library's classes, the host's objects and the
// platform objects, all called through late binding with variant arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual std::string_view ClassName() const = 0;
  // Calls the method of that name (letter case ignored); raises Error for an unknown
  // method, a wrong number of arguments or an argument that does not convert.
  virtual Variant Invoke(std::string_view method, std::span<const Variant> args) = 0;
};

// Calls by name with arguments written in place: Call(obj, "ShowString", text, 1.0, ...).
template <class... A>
Variant Call(Object& object, std::string_view method, A&&... args) {
  const Variant list[] = {Variant(std::forward<A>(args))..., Variant()};
  return object.Invoke(method, std::span<const Variant>(list, sizeof...(A)));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Creates an object by its programmatic identifier: the library's five classes and the
// platform objects that Server.CreateObject offers. Raises Error for an unknown one.
ObjectRef CreateObject(std::string_view progid);

// --- Dispatch tables -------------------------------------------------------------
//
// A class lists its public methods once, as Bind<&Class::Method>("Name"); the
// parameter types of the member function decide the conversions of the arguments:
// std::string a text, double a double, std::int16_t a 16-bit integer, Variant taken
// as passed. A method returning void answers an empty variant.

namespace dispatch {

template <class T>
T FromVariant(const Variant& v);
template <>
inline std::string FromVariant<std::string>(const Variant& v) {
  return v.ToText();
}
template <>
inline double FromVariant<double>(const Variant& v) {
  return v.ToDouble();
}
template <>
inline std::int16_t FromVariant<std::int16_t>(const Variant& v) {
  return v.ToInt16();
}
template <>
inline Variant FromVariant<Variant>(const Variant& v) {
  return v;
}

template <class F>
struct MemberTraits;
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class C>
struct Method {
  std::string_view name;
  std::size_t arity;
  Variant (*call)(C& self, std::span<const Variant> args, std::string_view name);
};

[[noreturn]] void ThrowBadArgument(const Object& self, std::string_view method, std::size_t index,
                                   const Error& cause);

template <class T>
T ConvertArgument(const Object& self, std::string_view method, std::span<const Variant> args,
                  std::size_t index) {
  try {
    return FromVariant<T>(args[index]);
  } catch (const Error& e) {
    ThrowBadArgument(self, method, index, e);
  }
}

template <auto Fn>
Variant CallBound(typename MemberTraits<decltype(Fn)>::Class& self, std::span<const Variant> args,
                  std::string_view name) {
  using Traits = MemberTraits<decltype(Fn)>;
  using Args = typename Traits::Args;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Braced initialisation converts the arguments left to right, so the first bad
    // argument is the one reported.
    Args converted{ConvertArgument<std::tuple_element_t<I, Args>>(self, name, args, I)...};
    if constexpr (std::is_void_v<typename Traits::Result>) {
      std::apply([&](auto&&... a) { (self.*Fn)(std::move(a)...); }, std::move(converted));
      return Variant();
    } else {
      return Variant(std::apply([&](auto&&... a) { return (self.*Fn)(std::move(a)...); },
                                std::move(converted)));
    }
  }
  (std::make_index_sequence<std::tuple_size_v<Args>>{});
}

template <auto Fn>
constexpr Method<typename MemberTraits<decltype(Fn)>::Class> Bind(std::string_view name) {
  using Traits = MemberTraits<decltype(Fn)>;
  return {name, std::tuple_size_v<typename Traits::Args>, &CallBound<Fn>};
}

// Finds the method, checks the count and calls it; a conversion error is reported
// with the class, method and argument it concerns.
[[noreturn]] void ThrowUnknownMethod(std::string_view class_name, std::string_view method);
[[noreturn]] void ThrowArity(std::string_view class_name, std::string_view method,
                             std::size_t expected, std::size_t given);

template <class C>
Variant InvokeByName(C& self, std::span<const Method<C>> methods, std::string_view class_name,
                     std::string_view name, std::span<const Variant> args) {
  for (const Method<C>& m : methods) {
    if (!EqualsIgnoreCase(m.name, name)) continue;
    if (args.size() != m.arity) ThrowArity(class_name, m.name, m.arity, args.size());
    return m.call(self, args, m.name);
  }
  ThrowUnknownMethod(class_name, name);
}

}  // namespace dispatch

// Base of the library's classes: Invoke looks the name up in the class's table.
template <class Derived>
class Component : public Object {
 public:
  Variant Invoke(std::string_view method, std::span<const Variant> args) override {
    return dispatch::InvokeByName<Derived>(static_cast<Derived&>(*this), Derived::Methods(),
                                           ClassName(), method, args);
  }
};

// Raised by a method whose behaviour is not built yet.
[[noreturn]] void ThrowNotImplemented(std::string_view class_name, std::string_view method);

}  // namespace quorix
