// app/helper/shortcode_render.cpp: renders a parsed short-code tree against a JSON context.
// Recursion follows the tree, whose depth Parse bounded; loops are bounded by the step budget and the
// output by its size limit, so hostile data cannot make rendering run away either.
#include <fmt/format.h>

#include <cmath>

#include "helper/shortcode_template.hpp"

namespace zelvora::helper::shortcode {
namespace {

// The loop variables of the innermost {#each}; blocks inside it see them too.
struct LoopData {
  Json index;
  Json key;
  Json first;
  Json last;
};

struct Frame {
  const Json* value;
  const LoopData* loop;  // nullptr outside any loop
};

// A looked-up value: a reference into the context or literal, or an owned copy (loop variables).
// Neither means undefined.
struct Value {
  const Json* ref = nullptr;
  std::optional<Json> own;

  bool Defined() const { return (ref != nullptr && !ref->is_discarded()) || (own && !own->is_discarded()); }
  const Json& Get() const { return ref != nullptr ? *ref : *own; }
};

bool IsHelper(const Path& name, std::string_view helper) {
  return !name.data && !name.explicit_context && name.segments.size() == 1 && name.segments[0] == helper;
}

// JavaScript's text form of a number: integral values without a fraction ("3", not "3.0").
std::string NumberText(const Json& number) {
  if (number.is_number_float()) {
    const double value = number.get<double>();
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == std::floor(value) && std::fabs(value) < 1e21) return fmt::format("{:.0f}", value);
  }
  return number.dump();
}

// Nested lists print flattened, as JavaScript does; deeper than this they print nothing (bounded recursion).
constexpr int kMaxPrintedListDepth = 16;

// Handlebars' output of a value (as JavaScript's String()): no HTML escaping, ever.
std::string JsonText(const Json& v, int depth) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      if (depth >= kMaxPrintedListDepth) return "";
      std::string out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += JsonText(v[i], depth + 1);
      }
      return out;
    }
    case Json::value_t::object:
      return "[object Object]";
    default:
      return NumberText(v);
  }
}

std::string Text(const Value& value) {
  return value.Defined() ? JsonText(value.Get(), 0) : "";
}

bool IsZero(const Json& v) {
  return v.is_number() && (v.get<double>() == 0.0 || std::isnan(v.get<double>()));
}

// `if`: false, undefined, null, "", 0 and [] are false (an empty object is true, as in JavaScript).
bool IsTruthy(const Value& value) {
  if (!value.Defined()) return false;
  const Json& v = value.Get();
  if (v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get<std::string>().empty()) ||
      IsZero(v))
    return false;
  return !(v.is_array() && v.empty());
}

// `with`: like `if`, except that 0 counts as a value.
bool IsEmpty(const Value& value) {
  if (!value.Defined()) return true;
  const Json& v = value.Get();
  if (v.is_number() && !std::isnan(v.get<double>())) return false;
  return !IsTruthy(value);
}

const Json* Member(const Json& from, const std::string& segment) {
  if (from.is_object()) {
    const auto found = from.find(segment);
    return found == from.end() ? nullptr : &*found;
  }
  if (from.is_array() && !segment.empty() && segment.size() < 10 &&
      segment.find_first_not_of("0123456789") == std::string::npos) {
    const std::size_t index = std::stoul(segment);
    return index < from.size() ? &from[index] : nullptr;
  }
  return nullptr;
}

class Renderer {
 public:
  Renderer(const Limits& limits, const Json& root) : limits_(limits), root_(root) {}

  Status Run(const std::vector<Node>& nodes, std::string& out) {
    std::vector<Frame> frames{{&root_, nullptr}};
    RenderList(nodes, frames, out);
    if (error_) return *error_;
    return {};
  }

 private:
  bool Fail(std::string text) {
    if (!error_) error_ = MakeError("shortcode", std::move(text));
    return false;
  }

  bool Append(std::string& out, std::string_view text) {
    if (out.size() + text.size() > limits_.max_output_bytes)
      return Fail(fmt::format("rendered text is longer than {} bytes", limits_.max_output_bytes));
    out += text;
    return true;
  }

  bool Step() {
    if (++steps_ > limits_.max_steps) return Fail("template takes too many steps to render");
    return true;
  }

  Value Lookup(const Path& path, const std::vector<Frame>& frames) const {
    std::size_t first_segment = 0;
    const Json* at = nullptr;
    if (path.data) {
      const LoopData* loop = frames.back().loop;
      const std::string& name = path.segments.front();
      first_segment = 1;
      if (name == "root") {
        at = &root_;
      } else if (loop != nullptr && path.segments.size() == 1) {
        if (name == "index") return Value{&loop->index, {}};
        if (name == "key") return Value{&loop->key, {}};
        if (name == "first") return Value{&loop->first, {}};
        if (name == "last") return Value{&loop->last, {}};
      }
      if (at == nullptr) return {};
    } else {
      if (static_cast<std::size_t>(path.parents) >= frames.size()) return {};
      const std::size_t base = frames.size() - 1 - static_cast<std::size_t>(path.parents);
      at = frames[base].value;
      if (!path.explicit_context && !path.segments.empty()) {
        // A name the current context lacks is looked up in the enclosing ones (compat mode).
        at = nullptr;
        for (std::size_t f = base + 1; f-- > 0 && at == nullptr;)
          at = Member(*frames[f].value, path.segments[0]);
        if (at == nullptr) return {};
        first_segment = 1;
      }
    }
    for (std::size_t i = first_segment; i < path.segments.size() && at != nullptr; ++i)
      at = Member(*at, path.segments[i]);
    return Value{at, {}};
  }

  Value Evaluate(const Argument& argument, const std::vector<Frame>& frames) const {
    if (argument.literal) return Value{&*argument.literal, {}};
    return Lookup(argument.path, frames);
  }

  bool RenderList(const std::vector<Node>& nodes, std::vector<Frame>& frames, std::string& out) {
    for (const Node& node : nodes) {
      if (!Step()) return false;
      switch (node.kind) {
        case Node::Kind::kText:
          if (!Append(out, node.text)) return false;
          break;
        case Node::Kind::kValue:
          if (!RenderValue(node.call, frames, out)) return false;
          break;
        case Node::Kind::kBlock:
          if (!RenderBlock(node, frames, out)) return false;
          break;
      }
    }
    return true;
  }

  bool RenderValue(const Call& call, const std::vector<Frame>& frames, std::string& out) {
    const Path& name = call.name;
    if (IsHelper(name, "lookup")) {
      if (call.params.size() != 2) return Fail("lookup needs an object and a key");
      const Value from = Evaluate(call.params[0], frames);
      const Value key = Evaluate(call.params[1], frames);
      if (!from.Defined() || !key.Defined()) return true;
      const std::string key_text = Text(key);
      return Append(out, Text(Value{Member(from.Get(), key_text), {}}));
    }
    for (const std::string_view block_helper : {"if", "unless", "each", "with"}) {
      if (IsHelper(name, block_helper))
        return Fail(fmt::format("{} is a block helper: write {{#{} ...}}", block_helper, block_helper));
    }
    if (!call.params.empty()) return Fail(fmt::format("missing helper \"{}\"", name.original));
    return Append(out, Text(Lookup(name, frames)));
  }

  bool RenderWith(const std::vector<Node>& program, const Json& value, const LoopData* loop,
                  std::vector<Frame>& frames, std::string& out) {
    frames.push_back(Frame{&value, loop});
    const bool ok = RenderList(program, frames, out);
    frames.pop_back();
    return ok;
  }

  // Iterates an array's items or an object's members; false only on failure. `rendered` tells whether
  // there was anything to iterate.
  bool RenderEach(const Node& node, const Json& items, std::vector<Frame>& frames, std::string& out,
                  bool& rendered) {
    rendered = false;
    if (!items.is_array() && !items.is_object()) return true;
    const std::size_t count = items.size();
    std::size_t index = 0;
    for (auto it = items.begin(); it != items.end(); ++it, ++index) {
      if (!Step()) return false;
      const LoopData loop{Json(index), items.is_object() ? Json(it.key()) : Json(index), Json(index == 0),
                          Json(index + 1 == count)};
      if (!RenderWith(node.program, it.value(), &loop, frames, out)) return false;
      rendered = true;
    }
    return true;
  }

  bool RenderBlock(const Node& node, std::vector<Frame>& frames, std::string& out) {
    const Call& call = node.call;
    const LoopData* loop = frames.back().loop;
    for (const std::string_view helper : {"if", "unless", "each", "with"}) {
      if (!IsHelper(call.name, helper)) continue;
      if (call.params.size() != 1) return Fail(fmt::format("#{} needs exactly one argument", helper));
      const Value value = Evaluate(call.params[0], frames);
      if (helper == "if" || helper == "unless") {
        const bool show = IsTruthy(value) == (helper == "if");
        return RenderList(show ? node.program : node.inverse, frames, out);
      }
      if (helper == "with") {
        if (IsEmpty(value)) return RenderList(node.inverse, frames, out);
        return RenderWith(node.program, value.Get(), loop, frames, out);
      }
      bool rendered = false;
      if (value.Defined() && !RenderEach(node, value.Get(), frames, out, rendered)) return false;
      return rendered || RenderList(node.inverse, frames, out);
    }
    if (!call.params.empty()) return Fail(fmt::format("missing helper \"{}\"", call.name.original));

    // A block on a plain value: true shows it, false/null/undefined/[] the else part, a non-empty list
    // repeats it per item, anything else shows it with that value as the context.
    const Value value = Lookup(call.name, frames);
    if (!value.Defined() || value.Get().is_null() || (value.Get().is_boolean() && !value.Get().get<bool>()) ||
        (value.Get().is_array() && value.Get().empty()))
      return RenderList(node.inverse, frames, out);
    if (value.Get().is_boolean()) return RenderList(node.program, frames, out);
    if (value.Get().is_array()) {
      bool rendered = false;
      return RenderEach(node, value.Get(), frames, out, rendered);
    }
    return RenderWith(node.program, value.Get(), loop, frames, out);
  }

  const Limits& limits_;
  const Json& root_;
  std::size_t steps_ = 0;
  std::optional<Error> error_;
};

}  // namespace

Result<std::string> Render(const std::vector<Node>& nodes, const Json& context, const Limits& limits) {
  std::string out;
  Renderer renderer(limits, context);
  if (auto status = renderer.Run(nodes, out); !status) return status.error();
  return out;
}

Result<std::string> RenderText(std::string_view text, const Json& context, const Limits& limits) {
  auto nodes = Parse(text, limits);
  if (!nodes) return nodes.error();
  return Render(*nodes, context, limits);
}

}  // namespace zelvora::helper::shortcode
