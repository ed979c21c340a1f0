/*
 * Carries a call of the page from its checks to its reply. desktop_command tests command name,
 * permission and argument in that order, decodes the request and hands shell_ready to the shell as
 * a posted task. Other requests pass the reopen gate, where the current generation is noted, and
 * then go through run_request, either on the shared workers or on a call thread with its own
 * io_context. run_request awaits the bridge's answer and, after a successful session check, offers
 * the reported revision to the gate with that noted generation.
 */
#include "main/desktop_command.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/request.hpp"
#include "client/call_threads.hpp"
#include "client/client.hpp"
#include "main/app.hpp"
#include "main/context.hpp"
#include "main/document.hpp"
#include "main/tray_title.hpp"
#include "main/window_flow.hpp"

namespace tolvi::shell {

namespace {

using platform::Reply;

Reply error_reply(std::uint16_t status, std::string code) {
  return Reply::error(ClientError::make(status, std::move(code)).serialize());
}

// The revision that a successful session check reported: none unless it is a text.
SessionState reported_revision(const orvak::Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto found = reply.find("revision");
  if (found == reply.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// request is taken by value because the coroutine can outlive the caller's frame; app is a
// reference and has to outlive the coroutine.
boost::asio::awaitable<Reply> run_request(App& app, bridge::Request request,
                                          std::uint64_t generation) {
  // is_session and refreshes_title must be worked out before request is moved away below.
  const bool is_session = std::holds_alternative<bridge::Session>(request.operation);
  const bool refreshes_title = is_session ||
                               std::holds_alternative<bridge::Logout>(request.operation) ||
                               std::holds_alternative<bridge::Unread>(request.operation);
  ClientResult<bridge::Answer> result = co_await app.desktop.answer(std::move(request));
  // The lock is held only for the offer, not across a co_await. The generation is the one noted
  // when the call was admitted, not the gate's current one, which may differ by now.
  if (is_session && result) {
    std::lock_guard lock(app.gate_mutex);
    app.gate.offer(generation, reported_revision(result->value));
  }
  // Runs before the error check, so a failed call refreshes the title too.
  if (refreshes_title) refresh_tray(app);
  if (!result) co_return Reply::error(result.error().serialize());
  if (result->kept) co_return Reply::ok_kept(std::move(result->kept));
  co_return Reply::ok(std::move(result->value));
}

}  // namespace

void desktop_command(App& app, platform::Invocation call) {
  auto& respond = call.respond;
  if (call.command != kDesktopCommand) {
    respond(Reply::rejected("unknown command `" + call.command + "`"));
    return;
  }
  if (!app.context.permits(call.command, call.window, call.page_url)) {
    respond(Reply::rejected("command `desktop` is not allowed here"));
    return;
  }
  if (!call.args.is_object() || !call.args.contains("request")) {
    respond(Reply::rejected("command `desktop` is missing its argument `request`"));
    return;
  }
  auto decoded = bridge::Request::deserialize(call.args["request"]);
  if (!decoded) {
    respond(Reply::rejected("command `desktop`, argument `request`: " + decoded.error().text()));
    return;
  }
  bridge::Request request = std::move(decoded).value();

  if (auto* ready = std::get_if<bridge::ShellReady>(&request.operation)) {
    auto document = parse_document(ready->document);
    if (!document) {
      respond(Reply::error(client::invalid_request().serialize()));
      return;
    }
    SessionState revision = request.revision;
    // The success reply says only that the task was accepted, not that shell_ready has run. The
    // task holds its own document and revision, since it may run after this function has returned.
    bool posted = app.shell.post(
        [&app, document = *document, revision] { shell_ready(app, document, revision); });
    respond(posted ? Reply::ok(nullptr) : error_reply(503, "window_unavailable"));
    return;
  }

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(app.gate_mutex);
    // A page that is being replaced must not change anything, except to sign out.
    if (app.gate.reloading && !std::holds_alternative<bridge::Logout>(request.operation)) {
      respond(error_reply(409, "session_changed"));
      return;
    }
    generation = app.gate.generation;
  }

  // What the program answers from its own state never waits in line behind runtime calls.
  if (bridge::Desktop::answers_itself(request.operation)) {
    boost::asio::co_spawn(
        app.workers, run_request(app, std::move(request), generation),
        [respond = std::move(respond)](std::exception_ptr failure, Reply answer) {
          respond(failure ? Reply::rejected("command `desktop` failed") : std::move(answer));
        });
    return;
  }

  // The rest runs on a call thread, which its socket steps may block. One still waiting
  // for a thread when the call would have timed out is answered as one that could not
  // reach the runtime.
  const auto deadline = client::CallThreads::Clock::now() + app.desktop.timeout(request.operation);
  // Copies respond, so it must come before the lambda below, which moves respond away.
  auto unreached = [respond] { respond(Reply::error(client::offline().serialize())); };
  (void)app.calls.run(
      [&app, request = std::move(request), generation, respond = std::move(respond)]() mutable {
        thread_local boost::asio::io_context context;
        // run() leaves a context stopped once it is out of work, and the thread reuses this one
        // for its next call, so it must be restarted first.
        context.restart();
        // Keeps run() from returning while the coroutine waits for something outside this context;
        // the completion handler releases it. Without the guard, reply could still be empty when
        // it is read.
        auto busy = boost::asio::make_work_guard(context);
        std::optional<Reply> reply;
        boost::asio::co_spawn(context, run_request(app, std::move(request), generation),
                              [&](std::exception_ptr failure, Reply answer) {
                                if (!failure) reply.emplace(std::move(answer));
                                busy.reset();
                              });
        context.run();
        // A call given up because the program stops is not answered any more.
        if (app.calls.stopping()) return;
        // reply is empty here when run_request threw.
        respond(reply ? std::move(*reply) : Reply::rejected("command `desktop` failed"));
      },
      deadline, std::move(unreached));
}

}  // namespace tolvi::shell
