// A runtime call is made on the thread that asks for it when that thread runs the call
// alone (a call thread), else handed to a call thread while the caller's task waits, and
// given up when the task is cancelled.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/call_threads.hpp"
#include "client/exchange.hpp"
#include "client/protocol.hpp"

namespace tolvi {

namespace {
namespace asio = boost::asio;
using client::Clock;
using client::Deadlines;
using client::Fd;
using client::invalid_request;
using Outcome = ClientResult<orvak::Json>;

// A call run on a call thread for a task that must not block: the task's cancellation
// wakes the exchange through an event descriptor.
struct Handoff {
  Call call;
  std::filesystem::path state_dir;
  std::string api_base;
  Deadlines deadlines;
  bool as_text = false;
  Fd cancel{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void give_up() const {
    std::uint64_t one = 1;
    while (::write(cancel.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

// Wakes the exchange when the waiting task is cancelled; held by the task's slot.
struct CancelCall {
  std::shared_ptr<Handoff> handoff;
  void operator()(asio::cancellation_type type) const {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) !=
        asio::cancellation_type::none)
      handoff->give_up();
  }
};

// The waiting task of a handed-off call.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // From the call thread with the outcome, or from the threads' timer when the call never
  // started; the first outcome counts.
  virtual void complete(Outcome outcome) = 0;
  // From the task's execution context as it goes away.
  virtual void abandon() = 0;
};

// The handed-off calls of one execution context's tasks. A context that goes away
// abandons them: their tasks are destroyed unanswered and their connections closed,
// and no answer is posted into a context that no longer exists.
class Waiters : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Waiters(asio::execution_context& context) : service(context) {}

  void add(std::shared_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    Waiter* key = waiter.get();
    waiting_.emplace(key, std::move(waiter));
  }
  void remove(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiting_.erase(waiter);
  }

 private:
  void shutdown() override {
    std::unordered_map<Waiter*, std::shared_ptr<Waiter>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(waiting_);
    }
    for (auto& entry : all) entry.second->abandon();
  }

  std::mutex mutex_;
  std::unordered_map<Waiter*, std::shared_ptr<Waiter>> waiting_;
};

template <class Handler>
class Pending final : public Waiter, public std::enable_shared_from_this<Pending<Handler>> {
 public:
  Pending(Handler handler, std::shared_ptr<Handoff> handoff, Waiters& waiters)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(*handler_))),
        handoff_(std::move(handoff)),
        waiters_(waiters) {}

  void complete(Outcome outcome) override {
    auto self = this->shared_from_this();
    std::lock_guard lock(mutex_);
    if (over_) return;
    over_ = true;
    outcome_.emplace(std::move(outcome));
    asio::post(work_->get_executor(), [self] { self->deliver(); });
    // Let go only after the post: until then the context cannot run out of work. Leaving
    // the list comes last: a context going away meanwhile waits for this to end.
    work_.reset();
    waiters_.remove(this);
  }

  void abandon() override {
    std::lock_guard lock(mutex_);
    if (over_) return;
    over_ = true;
    handoff_->give_up();
    work_.reset();
    handler_.reset();
  }

 private:
  void deliver() {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) slot.clear();
    Outcome outcome = std::move(*outcome_);
    Handler handler = std::move(*handler_);
    handler_.reset();
    std::move(handler)(std::move(outcome));
  }

  std::mutex mutex_;
  bool over_ = false;
  std::optional<Outcome> outcome_;
  std::optional<Handler> handler_;
  std::optional<asio::executor_work_guard<asio::associated_executor_t<Handler>>> work_;
  std::shared_ptr<Handoff> handoff_;
  Waiters& waiters_;
};

asio::awaitable<Outcome> on_call_thread(std::shared_ptr<Handoff> handoff) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [](auto handler, std::shared_ptr<Handoff> handoff) {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto& waiters = asio::use_service<Waiters>(asio::query(executor, asio::execution::context));
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<CancelCall>(CancelCall{handoff});
        auto pending = std::make_shared<Pending<Handler>>(std::move(handler), handoff, waiters);
        waiters.add(pending);
        // Nothing was sent when the call never started.
        auto unsent = [pending] { pending->complete(orvak::err(client::offline())); };
        bool started = client::CallThreads::shared().run(
            [handoff, pending, unsent] {
              if (handoff->cancel.get() < 0) return unsent();
              pending->complete(client::run_exchange(handoff->call, handoff->state_dir,
                                                     handoff->api_base, handoff->deadlines,
                                                     handoff->as_text, handoff->cancel.get()));
            },
            handoff->deadlines.probe, unsent);
        if (!started) unsent();
      },
      asio::use_awaitable, std::move(handoff));
}

}  // namespace

boost::asio::awaitable<ClientResult<orvak::Json>> Client::send(Call call) const {
  return transfer(std::move(call), false);
}

boost::asio::awaitable<ClientResult<BodyText>> Client::send_text(Call call) const {
  // A keyed call's unreadable body leaves it unconfirmed, which only its parse can tell.
  if (call.key) co_return orvak::err(invalid_request());
  auto answer = co_await transfer(std::move(call), true);
  if (!answer) co_return orvak::err(std::move(answer).error());
  orvak::Json& body = answer.value();
  if (!body.is_string()) co_return BodyText();
  co_return BodyText(std::move(body.get_ref<std::string&>()));
}

ClientResult<orvak::Json> client::decode_text(const BodyText& text) {
  if (!text) return orvak::Json(nullptr);
  return client::decode(*text);
}

boost::asio::awaitable<ClientResult<orvak::Json>> Client::transfer(Call call, bool as_text) const {
  if (!state_dir_) co_return orvak::err(client::offline());
  if (!client::is_method_token(call.method)) co_return orvak::err(invalid_request());
  std::string_view path = call.path;
  if (!path.starts_with("/v1/") && !path.starts_with("/local/v1/"))
    co_return orvak::err(invalid_request());
  if (!api_base_) co_return orvak::err(ClientError{400, "invalid_config"});

  // The wait of a task for its call thread counts against its first call.
  const auto start = Clock::now() - client::CallThreads::take_wait();
  const auto call_deadline = start + timeout_for(call.method, call.path);
  const Deadlines deadlines{std::min(call_deadline, start + timeout_for("GET", client::kProbePath)),
                            call_deadline};
  // A thread that runs this call alone waits on the socket itself: no hand-off at all.
  if (client::CallThreads::current())
    co_return client::run_exchange(call, *state_dir_, *api_base_, deadlines, as_text, -1);

  auto handoff = std::make_shared<Handoff>();
  handoff->call = std::move(call);
  handoff->state_dir = *state_dir_;
  handoff->api_base = *api_base_;
  handoff->deadlines = deadlines;
  handoff->as_text = as_text;
  co_return co_await on_call_thread(std::move(handoff));
}

}  // namespace tolvi
