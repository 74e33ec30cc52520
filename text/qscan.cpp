/*
 * Implements the quoted scanner. Engine walks the format, matching blanks and literal characters
 * against a private copy of the input, and hands each % directive to a conversion routine. That
 * routine reads through QuotedReader and draws its targets, in order, from one shared argument
 * list. Stored conversions are tallied in counter_, which run returns when the format ends or the
 * input stops matching; an overflow returns a negative QSCAN_ value instead. Only the copy
 * advances, so the caller's INPUT stays where it was, and %r or %R reports where scanning stopped.
 * inpsetspn and plain_span measure a field ahead of time so that %&s and %&[ can size their
 * allocation.
 */
#include "text/qscan.h"

#include <cstring>
#include <initializer_list>

#include "text/counted.h"
#include "text/diag.h"

namespace {

// Below this cap, target * 10 + digit always fits in a long.
constexpr long kNumberCap = 1000000000L;  // digits past this no longer grow a width or size

// Word, Set and Chars need at least one character, while ZeroSet and Rest may be empty; Chars
// alone stores no terminating NUL.
enum class Conv { Word, Set, ZeroSet, Rest, Chars };
// What field does when a fixed buffer fills: Keep truncates, Stop fails the directive so the count
// so far is returned, and Fail returns QSCAN_BUFFER_OVERFLOW.
enum class Policy { Keep, Stop, Fail };
// Fail ends scanning with the count so far; each overflow outcome ends it with its negative QSCAN_
// value.
enum class Outcome { Ok, Fail, Overflow, IntOverflow };

// Wrapping the va_list lets every Engine member draw from the same list through one pointer, in
// argument order.
struct Args {
    va_list ap;
};

// The modifiers found between % and the conversion letter. bang, dollar and under count how often
// !, $ and _ appear: after one occurrence the digits that follow form a buffer size, and a second
// occurrence takes the size from the arguments instead.
struct Directive {
    bool quote = false;
    bool suppress = false;
    bool alloc = false;
    bool lng = false;
    int bang = 0, dollar = 0, under = 0;
    long width = 0;
    long size = 0;
    bool size_from_args = false;

    // $ outranks !, so when both are present Stop applies.
    Policy policy() const {
        if (dollar > 0) return Policy::Stop;
        if (bang > 0) return Policy::Fail;
        return Policy::Keep;
    }
    // A size written as zero counts as no size.
    bool has_size() const { return size != 0 || size_from_args; }
};

// Indexed by unsigned character. Entry 0 stays false in every table built here, so the NUL at the
// end of input never belongs to a field.
struct SetTable {
    bool member[256] = {};
};

// Every character except NUL and the six whitespace characters; used as the field for %s.
const SetTable& word_set() {
    static const SetTable table = [] {
        SetTable t;
        for (int c = 1; c < 256; ++c) t.member[c] = true;
        for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t.member[c] = false;
        return t;
    }();
    return table;
}

// Every character except NUL; used by %c and %S.
const SetTable& any_set() {
    static const SetTable table = [] {
        SetTable t;
        for (int c = 1; c < 256; ++c) t.member[c] = true;
        return t;
    }();
    return table;
}

// Reads the input through the quoting convention when the directive asks
// for it, plainly otherwise.
struct QuotedReader {
    INPUT* in;
    bool quote;
    bool inside = false;

    // With quoting, apostrophes are markup. One outside a section opens it and is consumed. One
    // inside followed by another stands for a literal apostrophe, and both stay unread until
    // advance. A lone one inside closes the section, and the following character is returned.
    // Example: for 'a''b' successive peeks yield a, then ', then b.
    int peek() {
        if (!quote) return in_readc(in);
        for (;;) {
            int c = in_readc(in);
            if (c != '\'') return c;
            if (!inside) {
                inside = true;
                in_advance(in);
                continue;
            }
            if (in_readc_ahead(in, 1) == '\'') return '\'';
            inside = false;
            in_advance(in);
            return in_readc(in);
        }
    }

    // Calls peek first so that any opening or closing apostrophe in front of the character is
    // consumed. It then steps over the character, and also over the second apostrophe of a doubled
    // pair.
    void advance() {
        if (!quote) {
            in_advance(in);
            return;
        }
        int c = peek();
        in_advance(in);
        if (c == '\'' && inside) in_advance(in);  // a doubled apostrophe
    }

    // Only spaces and tabs count as blanks; a newline stays in the input for %R.
    void skip_blanks() {
        for (int c = peek(); c == ' ' || c == '\t'; c = peek()) advance();
    }
};

// Counts the leading members of set on a copy of the input, so the read position does not move;
// apostrophes have no special meaning here.
int32_t plain_span(const SetTable& set, const INPUT* in) {
    INPUT copy = *in;
    int32_t n = 0;
    for (int c = in_readc(&copy); c != 0 && set.member[c] && n < INT32_MAX; c = in_readc(&copy)) {
        ++n;
        in_advance(&copy);
    }
    return n;
}

void misuse(int line, const char* message) { internal_error_direct("vqscanf", line, message); }

class Engine {
public:
    // The input is taken by value, so scanning advances only this copy.
    Engine(INPUT cur, Args* args) : cur_(cur), args_(args) {}

    // A blank in the format needs at least one space or tab in the input, then swallows every
    // blank on both sides. Any other character must match the input exactly. A mismatch, or the
    // end of the format, ends scanning with the number of conversions stored so far.
    int16_t run(const char* f) {
        for (;;) {
            const char c = *f;
            if (c == '\0') return counter_;
            if (c == ' ' || c == '\t') {
                int ic = in_readc(&cur_);
                if (ic != ' ' && ic != '\t') return counter_;
                while (ic == ' ' || ic == '\t') {
                    in_advance(&cur_);
                    ic = in_readc(&cur_);
                }
                while (*f == ' ' || *f == '\t') ++f;
                continue;
            }
            if (c != '%') {
                if (in_readc(&cur_) != static_cast<unsigned char>(c)) return counter_;
                in_advance(&cur_);
                ++f;
                continue;
            }
            int16_t result = 0;
            // directive has already moved f past the directive.
            if (!directive(f, result)) return result;
        }
    }

private:
    // Carries out the directive at f (its %); moves f past it. Returns false
    // when scanning must stop, with the result to give back.
    bool directive(const char*& f, int16_t& result) {
        Directive d;
        ++f;
        for (;; ++f) {
            const char m = *f;
            if (m == '\'') d.quote = true;
            else if (m == '*') d.suppress = true;
            else if (m == '&') d.alloc = true;
            else if (m == 'l') d.lng = true;
            else if (m == '!' || m == '$' || m == '_') {
                int& n = m == '!' ? d.bang : m == '$' ? d.dollar : d.under;
                // The second occurrence of a marker means the size comes from the next int
                // argument.
                if (++n == 2) d.size_from_args = true;
            } else if (m >= '0' && m <= '9') {
                // Digits after a single !, $ or _ form the buffer size; any other digits form the
                // field width. In %5!8s the width is 5 and the size is 8.
                long& target = (d.bang == 1 || d.dollar == 1 || d.under == 1) ? d.size : d.width;
                if (target < kNumberCap) target = target * 10 + (m - '0');
            } else {
                break;
            }
        }
        const char conv = *f;
        if (conv == '\0') {  // a format cut short: nothing more to do
            result = counter_;
            return false;
        }
        ++f;
        Outcome out = Outcome::Ok;
        switch (conv) {
            case 'd':
                if (d.alloc) misuse(__LINE__, "& modifier cannot be combined with %d conversion.");
                out = number(d);
                break;
            case 'c':
                if (d.alloc) misuse(__LINE__, "& modifier cannot be combined with %c conversion.");
                d.alloc = false;
                out = field(d, Conv::Chars, any_set());
                break;
            case 's':
                out = field(d, Conv::Word, word_set());
                break;
            case 'S':
                if (d.alloc) misuse(__LINE__, "& modifier cannot currently be combined with %S conversion.");
                d.alloc = false;
                out = field(d, Conv::Rest, any_set());
                break;
            case '[':
            case '(': {
                SetTable set;
                // parse_set returns the position after the closing bracket, so the format resumes
                // there.
                f = parse_set(f, conv == '[' ? ']' : ')', set);
                if (conv == '(') {
                    if (d.alloc) misuse(__LINE__, "& modifier cannot currently be combined with %( conversion.");
                    d.alloc = false;
                    // Unlike %[, %( may match nothing.
                    out = field(d, Conv::ZeroSet, set);
                } else {
                    out = field(d, Conv::Set, set);
                }
                break;
            }
            case 'R':
                if (d.alloc) misuse(__LINE__, "& modifier cannot be combined with %R conversion.");
                // %R first requires a line end, then stores the position after it, as %r does.
                out = line_end(d);
                if (out == Outcome::Ok) rest(d);
                break;
            case 'r':
                rest(d);
                break;
            case '~': {
                // %~ only skips blanks, reading through quotes when the quote modifier is given;
                // it takes no argument and is not counted.
                QuotedReader q{&cur_, d.quote};
                q.skip_blanks();
                break;
            }
            case '%':
                // %% must meet a literal percent sign in the input.
                if (in_readc(&cur_) != '%') out = Outcome::Fail;
                else in_advance(&cur_);
                break;
            default:
                break;  // not a conversion: reads nothing, takes nothing
        }
        if (out == Outcome::Ok) return true;
        // An overflow value replaces the count instead of adding to it.
        result = out == Outcome::Overflow      ? QSCAN_BUFFER_OVERFLOW
                 : out == Outcome::IntOverflow ? QSCAN_INT_OVERFLOW
                                               : counter_;
        return false;
    }

    // Reads the set after the opening bracket at f[-1]; returns the position
    // after the closing bracket (or at the format's end when it is missing).
    static const char* parse_set(const char* f, char closing, SetTable& set) {
        // A ] or ) right after the opening bracket, or after ^, is taken as a member, so %[]a] is
        // the set of ] and a. Every listed character is a member by itself; a dash does not form a
        // range.
        bool negate = false;
        if (*f == '^') {
            negate = true;
            ++f;
        }
        bool listed[256] = {};
        if (*f != '\0') listed[static_cast<unsigned char>(*f++)] = true;
        while (*f != '\0' && *f != closing) listed[static_cast<unsigned char>(*f++)] = true;
        if (*f == closing) ++f;
        // Entry 0 is never set, even in a negated set, so NUL never belongs.
        for (int c = 1; c < 256; ++c) set.member[c] = negate ? !listed[c] : listed[c];
        return f;
    }

    Outcome field(Directive& d, Conv conv, const SetTable& set) {
        char* dest = nullptr;
        char** target = nullptr;
        // Allocation applies only to %&s and %&[, and never when the directive is suppressed.
        const bool alloc = d.alloc && !d.suppress && (conv == Conv::Word || conv == Conv::Set);
        if (!d.suppress) {
            if (alloc) target = va_arg(args_->ap, char**);
            else dest = va_arg(args_->ap, char*);
        }
        long size = d.size;
        // A size taken from the arguments follows the target pointer in the argument list.
        if (d.size_from_args) size = va_arg(args_->ap, int);
        if (alloc && d.has_size()) {
            misuse(__LINE__,
                   "qsscanf(): Specifying an output buffer size or suppression  and the ampersand "
                   "conversion together is ridiculous. You don't know what you're doing.");
            size = 0;
        }
        QuotedReader q{&cur_, d.quote};
        long width = d.width;
        // %c without a width reads exactly one character.
        if (conv == Conv::Chars && width < 1) width = 1;

        // With quoting, '' followed by something that cannot continue the field is an explicit
        // empty value. For %'s on '' x, the two apostrophes are consumed and an empty string is
        // stored. Three apostrophes instead open a quoted section whose data starts with an
        // apostrophe.
        if (d.quote && (conv == Conv::Word || conv == Conv::Set) && in_readc(&cur_) == '\'' &&
            in_readc_ahead(&cur_, 1) == '\'') {
            const int third = in_readc_ahead(&cur_, 2);
            if (third != '\'' && (third == 0 || !set.member[third])) {
                in_advance(&cur_);
                in_advance(&cur_);
                if (!d.suppress) {
                    if (alloc) *target = stcopy_into("", *target);
                    else dest[0] = '\0';
                    ++counter_;
                }
                return Outcome::Ok;
            }
        }

        // Room for stored characters; -1 = no limit.
        long room = -1;
        if (alloc) {
            if (st_is_shared(*target)) *target = nullptr;  // never written into; needs no release
            // An existing counted string is filled in place first; room leaves one byte for the
            // NUL.
            if (*target != nullptr) room = st_size(*target) - 1;
        } else if (size > 0) {
            // A %c buffer stores no NUL, so all size bytes hold data. Other fields keep one byte
            // for the terminator, so size 8 leaves room for 7.
            room = conv == Conv::Chars ? size : size - 1;
        }
        char* buf = alloc ? *target : dest;
        const bool one_or_more = conv == Conv::Word || conv == Conv::Set || conv == Conv::Chars;
        const bool terminated = conv != Conv::Chars;
        long count = 0;
        for (;;) {
            if (width > 0 && count >= width) break;
            // The bulk copy runs only outside a quoted section and not while an allocation is
            // still pending, so an allocating field has its buffer sized before anything is
            // stored.
            if (!q.inside && (buf != nullptr || !alloc)) {
                const long n = plain_run(set, d.quote, width > 0 ? width - count : -1, room >= 0 ? room - count : -1,
                                         buf != nullptr ? buf + count : nullptr);
                count += n;
                // A run stops at a non-member, an apostrophe, the width or the room; the
                // character-by-character path below decides which case applies.
                if (n > 0) continue;
            }
            const int c = q.peek();
            // Inside a quoted section every character is data, whether or not it is in the set;
            // only the end of input (0) ends the field there.
            const bool accepted = c != 0 && (q.inside || set.member[c]);
            if (!accepted) {
                if (count == 0 && one_or_more) return Outcome::Fail;
                break;
            }
            // The first allocation is sized by span to cover the whole remaining field, plus one
            // byte for the NUL. span gives -1 when a quote is left open, and that fails the field.
            if (alloc && buf == nullptr) {
                const int32_t n = span(set, d.quote, q.inside);
                if (n <= 0) return Outcome::Fail;
                buf = *target = st_new(n + 1);
                if (buf == nullptr) return Outcome::Fail;
                room = n;
            }
            // Room runs out before the character is stored. An allocating field grows by the span
            // still ahead, copying the old data without its terminator. A fixed buffer applies the
            // policy instead; Keep ends the field and leaves the rest of its characters in the
            // input.
            if (room >= 0 && count >= room) {
                if (alloc) {
                    const int32_t n = span(set, d.quote, q.inside);
                    if (n <= 0) return Outcome::Fail;
                    const int32_t old_size = st_size(buf);
                    char* grown = st_new(old_size + n);
                    if (grown == nullptr) return Outcome::Fail;
                    std::memcpy(grown, buf, static_cast<size_t>(old_size - 1));
                    st_release(buf);
                    buf = *target = grown;
                    room = old_size + n - 1;
                } else {
                    const Policy policy = d.policy();
                    if (policy == Policy::Keep) break;
                    // Under Stop or Fail the truncated text is still terminated before the error
                    // goes back.
                    if (terminated && buf != nullptr) buf[count] = '\0';
                    return policy == Policy::Stop ? Outcome::Fail : Outcome::Overflow;
                }
            }
            if (buf != nullptr) buf[count] = static_cast<char>(c);
            q.advance();
            ++count;
        }
        if (terminated) {
            // A quoted section still open when the field ends fails the directive.
            if (q.inside) return Outcome::Fail;
            if (buf != nullptr) buf[count] = '\0';
        }
        // A suppressed field must still match, but it is not counted.
        if (!d.suppress) ++counter_;
        return Outcome::Ok;
    }

    // Over a string, takes at once the characters from the read position on
    // that the loop in field would take one by one without meeting a quote:
    // members of set, at most width and room of them (-1: no limit), stored
    // at dest when there is one. Returns how many were taken.
    long plain_run(const SetTable& set, bool quote, long width, long room, char* dest) {
        // Works only on string input, reading string_pos directly; other sources get 0 and are
        // read one character at a time.
        if (cur_.sourcetype != SOURCE_STRING) return 0;
        long limit = width;
        // limit is the smaller of width and room, with -1 meaning no limit. Width 5 and room 3
        // give 3. When both are -1, n never equals limit, so only a non-member or an apostrophe
        // stops the loop.
        if (room >= 0 && (limit < 0 || room < limit)) limit = room;
        const auto* p = reinterpret_cast<const unsigned char*>(cur_.string_pos);
        long n = 0;
        for (; n != limit; ++n) {
            const unsigned char c = p[n];
            if (!set.member[c] || (quote && c == '\'')) break;  // member[0] is false
        }
        if (dest != nullptr) std::memcpy(dest, p, static_cast<size_t>(n));
        // Moving string_pos skips the run in one step instead of calling in_advance for each
        // character.
        cur_.string_pos += n;
        return n;
    }

    // Length of the field still ahead: quote-aware through inpsetspn, plain through plain_span.
    int32_t span(const SetTable& set, bool quote, bool inside) {
        return quote ? inpsetspn(set.member, &cur_, inside) : plain_span(set, &cur_);
    }

    // Reads an optional minus sign and at least one decimal digit; width and size play no part.
    Outcome number(const Directive& d) {
        QuotedReader q{&cur_, d.quote};
        int c = q.peek();
        bool negative = false;
        if (c == '-') {
            negative = true;
            q.advance();
            c = q.peek();
        }
        if (c < '0' || c > '9') return Outcome::Fail;
        // The check before each digit keeps the magnitude within 32767 for %d and 2147483647 for
        // %ld. With value 3276, a digit of 8 or 9 overflows and 7 gives 32767.
        const int32_t limit = d.lng ? 214748364 : 3276;
        int32_t value = 0;
        while (c >= '0' && c <= '9') {
            const int digit = c - '0';
            if (value > limit || (value == limit && digit > 7)) {
                // On overflow, $ fails the directive and _ keeps the value so far, leaving the
                // remaining digits in the input. Otherwise scanning returns QSCAN_INT_OVERFLOW.
                if (d.dollar > 0) return Outcome::Fail;
                if (d.under > 0) break;
                return Outcome::IntOverflow;
            }
            value = value * 10 + digit;
            q.advance();
            c = q.peek();
        }
        if (!d.suppress) {
            // The sign is applied after the digits are accumulated, so the most negative result is
            // -32767 or -2147483647.
            if (negative) value = -value;
            if (d.lng) *va_arg(args_->ap, int32_t*) = value;
            else *va_arg(args_->ap, int16_t*) = static_cast<int16_t>(value);
            ++counter_;
        }
        return Outcome::Ok;
    }

    // Accepts optional blanks, one \n or \r, then more blanks. For \r\n only the \r is taken, and
    // the \n is left as the next character.
    Outcome line_end(const Directive& d) {
        QuotedReader q{&cur_, d.quote};
        q.skip_blanks();
        const int c = q.peek();
        if (c != '\n' && c != '\r') return Outcome::Fail;
        q.advance();
        q.skip_blanks();
        return Outcome::Ok;
    }

    // Hands back where scanning stands: a pointer into the text when the input has the string
    // origin, otherwise a copy of the whole INPUT. When suppressed it takes no argument.
    void rest(const Directive& d) {
        if (d.suppress) return;
        if (cur_.origin == INPUT_ORIGIN_STRING) *va_arg(args_->ap, const char**) = cur_.string_pos;
        else *va_arg(args_->ap, INPUT*) = cur_;
        ++counter_;
    }

    INPUT cur_;
    Args* args_;
    // The number of conversions stored so far; it is the result unless an overflow value replaces
    // it.
    int16_t counter_ = 0;
};

}  // namespace

// va_copy leaves the caller's ap untouched, and *in is never moved by the scan.
int16_t vqscanf(INPUT* in, const char* format, va_list ap) {
    Args args;
    va_copy(args.ap, ap);
    Engine engine(*in, &args);
    const int16_t result = engine.run(format);
    va_end(args.ap);
    return result;
}

int16_t qsscanf(const char* text, const char* format, ...) {
    // The string origin makes %r and %R store a const char* rather than an INPUT.
    INPUT in = in_from_string(text, INPUT_ORIGIN_STRING);
    va_list ap;
    va_start(ap, format);
    const int16_t result = vqscanf(&in, format, ap);
    va_end(ap);
    return result;
}

int16_t in_scan(INPUT* in, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int16_t result = vqscanf(in, format, ap);
    va_end(ap);
    return result;
}

// Scans a copy of the input with three states: 0 outside quotes, 1 inside, and 2 just after an
// apostrophe inside. In state 2 a second apostrophe is a literal one, and anything else closes the
// section. Quote marks are not counted: for ab'c''d'e with a letters-only set the count is 6 (a,
// b, c, the doubled apostrophe, d and e).
int32_t inpsetspn(const bool* set, const INPUT* in, bool inside) {
    INPUT copy = *in;
    int32_t count = 0;
    int state = inside ? 1 : 0;
    for (;;) {
        const int c = in_readc(&copy);
        // Input that ends inside an open section gives -1; ending just after a closing apostrophe
        // is accepted.
        if (c == 0) return state == 1 ? -1 : count;
        switch (state) {
            case 0:
                if (c == '\'') state = 1;
                else if (!set[c]) return count;
                else ++count;
                break;
            case 1:
                if (c == '\'') state = 2;
                else ++count;
                break;
            case 2:
                if (c == '\'') {
                    ++count;
                    state = 1;
                } else {
                    state = 0;
                    if (!set[c]) return count;
                    ++count;
                }
                break;
            default:
                internal_error_direct("vqscanf", __LINE__, "inpsetspn(): impossible state!");
                return count;
        }
        // Counting stops at INT32_MAX so the count cannot overflow.
        if (count == INT32_MAX) return count;
        in_advance(&copy);
    }
}
