// Scalar-map parsing: the walk over the caller's mapping or iterable, and the value messages.
#include "scalar_map_parse.h"

#include <algorithm>
#include <optional>
#include <string>

#include "errors.h"
#include "panic.h"

namespace vextrel::py {

namespace {

constexpr const char* kNoLengthMessage = "Failed to get length of scalar_map dict.";
constexpr const char* kNotIterableMessage =
    "scalar_map_entries must be a dict or an iterable of (source, target) pairs";
constexpr const char* kBadEntryMessage = "Each scalar_map entry must be a (source, target) pair";

// The reservation only saves regrowing the vector, so a mapping that reports an absurd length
// must not make it allocate that much: beyond this the vector grows as items arrive.
constexpr Py_ssize_t kMaxReservedEntries = 4096;

// collections.abc.Mapping, kept once it has been found; a failed lookup is tried again later.
PyObject* mapping_abc = nullptr;

// Whether the object is walked through its items. dict and its subclasses are recognised by
// their type flag alone; anything else by isinstance(obj, collections.abc.Mapping). If that
// test raises, the exception goes to the unraisable hook and the object is walked as an
// iterable: a broken __instancecheck__ or __class__ must not hide a usable iterable. An
// exception that is not an Exception (a Ctrl-C) is not reported but passed on: empty then.
std::optional<bool> is_mapping(PyObject* object) {
  if (PyDict_Check(object)) return true;
  const auto report = [object]() -> std::optional<bool> {
    observe_failure();
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return std::nullopt;
    PyErr_WriteUnraisable(object);
    return false;
  };
  if (mapping_abc == nullptr) {
    Owned module = Owned::steal(PyImport_ImportModule("collections.abc"));
    Owned mapping = module ? Owned::steal(PyObject_GetAttrString(module.get(), "Mapping")) : Owned();
    if (!mapping) return report();
    mapping_abc = mapping.release();
  }
  const int found = PyObject_IsInstance(object, mapping_abc);
  if (found < 0) return report();
  return found == 1;
}

// A mapping: its length sizes the reservation, then every item of its items() list, which must
// be a 2-tuple (key, value). The list may be reached by the caller's own code (a mapping whose
// items() returns a list it keeps) and changed while a value converts: each item is owned
// while it is used and the length is read afresh before every step.
bool walk_mapping(PyObject* mapping, EntrySink& sink) {
  const Py_ssize_t reported = PyMapping_Size(mapping);
  if (reported < 0) {
    if (!discard_ordinary_failure()) return false;
    PyErr_SetString(PyExc_TypeError, kNoLengthMessage);
    return false;
  }
  sink.reserve(static_cast<std::size_t>(std::min(reported, kMaxReservedEntries)));

  Owned items = Owned::steal(PyMapping_Items(mapping));
  if (!items) {
    observe_failure();
    return false;
  }
  if (!PyList_Check(items.get())) {
    // CPython always hands back a list; another host may hand back another sequence.
    items = Owned::steal(PySequence_List(items.get()));
    if (!items) {
      observe_failure();
      return false;
    }
  }

  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Owned item = Owned::borrow(PyList_GET_ITEM(items.get(), i));
    if (!PyTuple_Check(item.get())) {
      raise_wrong_type(item.get(), "PyTuple");
      return false;
    }
    const Py_ssize_t length = PyTuple_GET_SIZE(item.get());
    if (length != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length %zd, but got tuple of length %zd", Py_ssize_t{2},
                   length);
      return false;
    }
    Owned key = Owned::borrow(PyTuple_GET_ITEM(item.get(), 0));
    Owned value = Owned::borrow(PyTuple_GET_ITEM(item.get(), 1));
    if (!sink.take_source(key.get())) return false;
    if (!sink.take_target(value.get())) return false;
  }
  return true;
}

// entry[index] with a Python int as the key, so a dict {0: s, 1: t} serves as an entry too.
Owned subscript(PyObject* entry, long index) {
  Owned key = Owned::steal(PyLong_FromLong(index));
  if (!key) return key;
  Owned element = Owned::steal(PyObject_GetItem(entry, key.get()));
  if (!element) observe_failure();
  return element;
}

// Any other object: iter(), then each entry must have len() 2 and give entry[0] and entry[1].
// entry[1] is not read when entry[0] does not convert.
bool walk_iterable(PyObject* iterable, EntrySink& sink) {
  Owned iterator = Owned::steal(PyObject_GetIter(iterable));
  if (!iterator) {
    if (!discard_ordinary_failure()) return false;
    PyErr_SetString(PyExc_TypeError, kNotIterableMessage);
    return false;
  }
  for (;;) {
    Owned entry = Owned::steal(PyIter_Next(iterator.get()));
    if (!entry) {
      if (!PyErr_Occurred()) return true;  // the end of the iteration
      observe_failure();
      return false;
    }
    const Py_ssize_t length = PyObject_Size(entry.get());
    if (length < 0 && !discard_ordinary_failure()) return false;
    if (length != 2) {
      PyErr_SetString(PyExc_ValueError, kBadEntryMessage);
      return false;
    }
    Owned source = subscript(entry.get(), 0);
    if (!source || !sink.take_source(source.get())) return false;
    Owned target = subscript(entry.get(), 1);
    if (!target || !sink.take_target(target.get())) return false;
  }
}

// The text of a str as UTF-8 bytes. A lone surrogate has no UTF-8 form: its surrogate-passing
// bytes are kept here, and the final decoding with "replace" shows each byte as U+FFFD.
bool append_text_bytes(PyObject* text, std::string& out) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
    out.append(utf8, static_cast<std::size_t>(size));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  Owned bytes = Owned::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
  if (!bytes) return false;
  out.append(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  return true;
}

}  // namespace

void observe_failure() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  rethrow_if_panic();
}

bool discard_ordinary_failure() {
  observe_failure();
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

std::nullptr_t raise_value_error(ValueRole role, PyObject* value, std::string_view dtype_key) {
  Owned text = Owned::steal(PyObject_Repr(value));
  if (!text) {
    // repr() raised: its exception is dropped and str() speaks for the value instead.
    if (!discard_ordinary_failure()) return nullptr;
    text = Owned::steal(PyObject_Str(value));
    if (!text) {
      if (!discard_ordinary_failure()) return nullptr;
      throw InternalFault("scalar_map value has neither a usable repr() nor a usable str()");
    }
  }
  const bool source = role == ValueRole::Source;
  std::string message = source ? "scalar_map source value " : "scalar_map target value ";
  if (!append_text_bytes(text.get(), message)) return nullptr;
  message += source ? ": expected a value convertible to source dtype "
                    : ": expected a value convertible to target dtype ";
  message += dtype_key;
  Owned decoded =
      Owned::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (decoded) PyErr_SetObject(PyExc_TypeError, decoded.get());
  return nullptr;
}

// A vector that cannot grow throws std::bad_alloc, which the entry wrapper raises as MemoryError.
bool walk_scalar_map(PyObject* scalar_map_entries, EntrySink& sink) {
  const std::optional<bool> mapping = is_mapping(scalar_map_entries);
  if (!mapping) return false;
  return *mapping ? walk_mapping(scalar_map_entries, sink) : walk_iterable(scalar_map_entries, sink);
}

}  // namespace vextrel::py
