/*
 * Builds errors as shared nodes and answers questions about them by walking those nodes. The
 * builders compose the full message at once and keep the cause or the joined errors as links, so
 * reading a message needs no walk. Is, kind and system_code instead search the links through
 * AnyNode, which stops at the first node its predicate accepts. A null node stands for no error
 * throughout.
 */
#include "support/error/error.h"

#include <cerrno>

namespace korvix {
namespace {
// message() returns a reference, so the no-error case needs a string that outlives the call.
const std::string kEmpty;
}  // namespace

Error Error::New(std::string message, ErrorKind kind) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->kind = kind;
  return Error(std::move(n));
}

// The new node keeps kind kNone and code 0, so searches pass through it to the cause.
Error Error::Wrap(std::string_view context, const Error& cause) {
  if (cause.ok()) return Error();
  auto n = std::make_shared<Node>();
  n->message.reserve(context.size() + 2 + cause.message().size());
  n->message.append(context).append(": ").append(cause.message());
  n->cause = cause.node_;
  return Error(std::move(n));
}

// Unlike Wrap, this gives an error even when the cause is no error; the link is then null.
Error Error::WithCause(std::string message, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->cause = cause.node_;
  return Error(std::move(n));
}

Error Error::Join(const std::vector<Error>& errors) {
  auto n = std::make_shared<Node>();
  for (const Error& e : errors) {
    if (e.ok()) continue;
    // Tests the list and not the message, so an error with an empty text still gets its own line.
    if (!n->joined.empty()) n->message.push_back('\n');
    n->message += e.message();
    n->joined.push_back(e.node_);
  }
  if (n->joined.empty()) return Error();
  return Error(std::move(n));
}

Error Error::System(std::string_view context, int code, std::string system_text, ErrorKind kind) {
  auto inner = std::make_shared<Node>();
  inner->message = std::move(system_text);
  inner->kind = kind;
  inner->system_code = code;
  // With no context the inner node is returned as it is, which avoids a message starting with ":
  // ".
  if (context.empty()) return Error(std::move(inner));
  return Wrap(context, Error(std::move(inner)));
}

const std::string& Error::message() const { return node_ ? node_->message : kEmpty; }

// A joined error keeps its parts in another list, so its cause is no error.
Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

namespace {
// Node is a template parameter because Error::Node is private and a free function cannot name it.
// The raw pointers stay valid because start keeps the whole structure alive.
template <class Node, class Pred>
bool AnyNode(const std::shared_ptr<const Node>& start, const Pred& pred) {
  // Iterative walk over the cause chain and joined lists (chains can be long).
  std::vector<const Node*> stack;
  if (start) stack.push_back(start.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (pred(*n)) return true;
    if (n->cause) stack.push_back(n->cause.get());
    // Pushed in reverse so that they come off in order: for a, b the stack gets b, then a, and a
    // is visited first with all it wraps.
    for (auto it = n->joined.rbegin(); it != n->joined.rend(); ++it) stack.push_back(it->get());
  }
  return false;
}
}  // namespace

bool Error::Is(const Error& target) const {
  // No error matches only no error.
  if (target.ok()) return !node_;
  const Node* want = target.node_.get();
  // Compares node addresses, so two errors built separately with equal texts do not match.
  return AnyNode(node_, [want](const Node& n) { return &n == want; });
}

ErrorKind Error::kind() const {
  ErrorKind found = ErrorKind::kNone;
  AnyNode(node_, [&found](const Node& n) {
    if (n.kind == ErrorKind::kNone) return false;
    found = n.kind;
    return true;
  });
  return found;
}

int Error::system_code() const {
  int found = 0;
  AnyNode(node_, [&found](const Node& n) {
    if (n.system_code == 0) return false;
    found = n.system_code;
    return true;
  });
  return found;
}

ErrorKind ErrnoKind(int code) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ESRCH:
      return ErrorKind::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::kExists;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    case ELOOP:
      return ErrorKind::kIsLink;
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
      return ErrorKind::kInvalidArgument;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
      return ErrorKind::kExhausted;
    case ETIMEDOUT:
      return ErrorKind::kTimeout;
    case EINTR:
      return ErrorKind::kInterrupted;
    default:
      // Code 0 ends here too, so the result is never kNone.
      return ErrorKind::kOther;
  }
}

}  // namespace korvix
