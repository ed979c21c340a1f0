// A visitor of the approval page that tests run under another account: from one loopback
// address after another, it loads the form and posts a code with what the form gave (or
// made-up values when it gave none), printing "METHOD STATUS FIRST-LINE-OF-BODY" for each
// answer, or "METHOD none" when there was none.
//
//   page_visitor PORT VISITS USER_CODE

#include <iostream>
#include <regex>
#include <string>

#include "support/harness.hpp"

using namespace orvak::runtime::test;

namespace {

void report(const char* method, const std::optional<HttpResponse>& answer) {
  if (!answer) {
    std::cout << method << " none\n";
    return;
  }
  std::string first = answer->body.substr(0, answer->body.find('\n'));
  std::cout << method << ' ' << answer->status << ' ' << first << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: page_visitor PORT VISITS USER_CODE\n";
    return 2;
  }
  int port = std::stoi(argv[1]);
  int visits = std::stoi(argv[2]);
  std::string code = argv[3];
  std::string host = "127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < visits; ++i) {
    std::string source = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    auto page = RawConnection::tcp_loopback(static_cast<std::uint16_t>(port), source);
    page.send(build_request("GET", "/activate", {{"Host", host}}, ""));
    auto form = page.read_response();
    report("GET", form);

    std::string token = "made-up";
    std::string cookie = "orvak_approval=made-up";
    std::smatch match;
    if (form && std::regex_search(form->body, match,
                                  std::regex("name=\"form_token\" value=\"([^\"]+)\""))) {
      token = match[1];
    }
    if (form && form->header("set-cookie")) {
      cookie = *form->header("set-cookie");
      cookie = cookie.substr(0, cookie.find(';'));
    }
    auto post = RawConnection::tcp_loopback(static_cast<std::uint16_t>(port), source);
    post.send(build_request("POST", "/activate",
                            {{"Host", host},
                             {"Origin", "http://" + host},
                             {"Cookie", cookie},
                             {"Content-Type", "application/x-www-form-urlencoded"}},
                            "form_token=" + token + "&user_code=" + code + "&decision=approve"));
    report("POST", post.read_response());
  }
  return 0;
}
