/*
 * Turns the host part of a URL into a typed value with a normalized spelling. Bracketed input is
 * read as IPv6. Without brackets, a non-special scheme gets an opaque host that is only escaped,
 * while a special scheme gets percent-decoding, conversion to an ASCII domain, and then a test
 * whether the last label is a number. If it is, the host must parse as IPv4 or is refused, so
 * numeric spellings do not pass as domain names.
 */
#include "url_host.hpp"

#include <unicode/uidna.h>

#include <limits>
#include <memory>
#include <vector>

#include "orvak/unicode.hpp"

namespace orvak::url_detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds the percent sign, which opaque hosts keep as part of their escapes. A domain has been
// decoded by this point.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Percent-decoding of the URL Standard: a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

// Returns at least one part, even for empty input, so callers may use back() at once. "a." gives
// "a" and an empty part. The parts are views into the input, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values above 2^32 saturate: every caller refuses them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is an error, yet a bare "0x" counts as 0, because its digits are empty after the
  // prefix is removed. "010" is octal 8, and "09" is refused.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  // The cap leaves room for another multiplication by 16 in 64 bits, yet stays above every limit
  // that parse_ipv4 applies, so a capped value is still out of range.
  constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  for (char c : input) {
    int digit = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > cap) value = cap;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // One trailing dot is ignored, so "1.2.3.4." still counts as numeric. An empty name does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, the last of which fills all remaining bytes: "127.1" is 127 * 2^24
// + 1, that is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t last = numbers.back();
  // The limit depends on how many numbers came before: 2^32 for a single number, 2^24 after one,
  // 2^8 after three. It also keeps the last number from overlapping the bytes added below.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The options of "domain to ASCII" with beStrict false.
const UIDNA* idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// Labels starting with "xn--" carry encoded Unicode that ICU has to validate, so they cannot take
// the plain lower-casing route.
bool has_ace_label(std::string_view domain) {
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !has_ace_label(domain)) {
    // UTS-46 maps an ASCII name without ACE labels to its lower case.
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    const UIDNA* converter = idna();
    // ICU counts in int32_t.
    constexpr std::size_t max_length = (std::numeric_limits<int32_t>::max() - 64) / 4;
    if (converter == nullptr || domain.size() > max_length) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t length =
          uidna_nameToASCII_UTF8(converter, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
      // On overflow ICU reports the length it needs, so the second attempt has a buffer of that
      // size plus one byte. A second overflow falls through to the failure check.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.assign(static_cast<std::size_t>(length) + 1, '\0');
        continue;
      }
      if (U_FAILURE(status)) return std::nullopt;
      // Hyphen placement and DNS lengths are not checked (CheckHyphens and
      // VerifyDnsLength are off); every other error refuses the host.
      constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
      if ((info.errors & ~ignored) != 0) return std::nullopt;
      // The buffer was larger than the name; without this cut the padding zeros would fail the
      // check below.
      out.resize(static_cast<std::size_t>(length));
      result = std::move(out);
      break;
    }
  }
  // Mapping can remove every character, for example when the name is a lone soft hyphen.
  if (result.empty()) return std::nullopt;
  // Checked on the result because decoding can bring in delimiters: "a%2Fb" arrives here with a
  // real slash.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// Keeps letter case and existing escapes, and accepts an empty host. Non-ASCII bytes and the
// controls that are not forbidden are escaped.
std::optional<Host> parse_opaque_host(std::string_view input) {
  Host host;
  host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : input) {
    unsigned char b = static_cast<unsigned char>(c);
    if (is_forbidden_host_code_point(b)) return std::nullopt;
    if (b <= 0x1F || b > 0x7E) {
      host.serialized += '%';
      host.serialized += hex[b >> 4];
      host.serialized += hex[b & 0x0F];
    } else {
      host.serialized += c;
    }
  }
  return host;
}

}  // namespace

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Starts as zeros, so pieces skipped by "::" need no writing.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    // A leading colon is valid only as part of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    // Marks the index after the gap; pieces from here on are moved to the end once their number is
    // known.
    compress = piece_index;
  }
  while (at(p) != -1) {
    // All eight pieces are filled and input remains.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of each gap undefined.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were really decimal, so the pointer goes back to read
      // them again.
      p -= length;
      // An embedded IPv4 address takes two pieces, so index 6 is the last at which it fits.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8. The
        // index moves on after the second and the fourth.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The IPv4 part has consumed the rest of the input and advanced the index itself, so the
      // store below must be skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. In "1::" another colon follows, so it passes.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end, last one first. For "1::2", compress is 2 and
    // piece_index 3, so one swap exchanges pieces 2 and 7 and leaves zeros between.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below lets the
  // earlier of two equal runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After a nonzero start the previous piece has already written one colon, so one more
      // completes "::". For 1:0:0:2:0:0:0:3 the result is "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written regardless, so a zero piece
      // prints as "0".
      if (digit != 0 || started || shift == 0) {
        out += hex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// Writes the highest byte first, matching the order in which parse_ipv4 packs them.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::optional<Host> parse_host(std::string_view input, bool special) {
  // Brackets mean IPv6 for every scheme, and an opening one without its partner at the end is
  // refused.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    std::optional<std::array<std::uint16_t, 8>> address =
        parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    Host host;
    host.kind = HostKind::ipv6;
    host.ipv6 = *address;
    // The brackets are part of the serialized form, so Url::href can write the host without
    // looking at its kind.
    host.serialized = "[";
    host.serialized += serialize_ipv6(*address);
    host.serialized += ']';
    return host;
  }
  // Comes before the empty check because an opaque host may be empty while a domain may not.
  if (!special) return parse_opaque_host(input);
  if (input.empty()) return std::nullopt;
  // Decoded bytes that are not UTF-8 would become U+FFFD, which UTS-46 refuses.
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::optional<std::string> ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  Host host;
  // Tested on the converted name, so escaped digits count too: "%3127.1" decodes to "127.1" and
  // becomes 127.0.0.1.
  if (ends_in_a_number(*ascii_domain)) {
    std::optional<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    host.kind = HostKind::ipv4;
    host.ipv4 = *address;
    host.serialized = serialize_ipv4(*address);
    return host;
  }
  host.kind = HostKind::domain;
  host.serialized = std::move(*ascii_domain);
  return host;
}

}  // namespace orvak::url_detail
