/*
 * Formats text printf-style into a fixed buffer; the ' flag writes a value in the quoted
 * convention, where a quote opens before the first character needing one, apostrophes inside are
 * doubled, and the next literal character or the end closes it. vqformat feeds each character
 * through one Writer, which holds that open-quote state.
 */
#include "text/qformat.h"

namespace {

bool quote_needing(unsigned char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        case '\'': case '+': case ',': case '/':
            return true;
        default:
            return false;
    }
}

// Counts every character it is given but stores only those that fit, so finish can report the
// length the whole output needs.
class Writer {
public:
    Writer(char* buffer, int32_t size) : buffer_(buffer), size_(size) {}

    void unquoted(char c) {
        if (open_) {
            put('\'');
            open_ = false;
        }
        put(c);
    }

    // Example: "a b" with the flag becomes a' b' once finished, since the quote opens only at the
    // blank.
    void quoted(char c) {
        if (quote_needing(static_cast<unsigned char>(c)) && !open_) {
            put('\'');
            open_ = true;
        }
        if (c == '\'') put('\'');
        put(c);
    }

    void emit(char c, bool quote) { quote ? quoted(c) : unquoted(c); }

    void empty_quoted() {
        if (!open_) {
            put('\'');
            open_ = true;
        }
    }

    // Closes any open quote, then forces a NUL into the last byte; the count includes the NUL, so
    // "ab" into size 2 gives "a" and returns 3, above size when cut.
    int32_t finish() {
        unquoted('\0');
        if (size_ >= 1) buffer_[size_ - 1] = '\0';
        return length_;
    }

private:
    void put(char c) {
        if (length_ < size_) buffer_[length_] = c;
        if (length_ < INT32_MAX) ++length_;
    }

    char* buffer_;
    int32_t size_;
    int32_t length_ = 0;
    bool open_ = false;
};

void digits(Writer& w, uint32_t value, unsigned base, const char* alphabet, bool quote) {
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = alphabet[value % base];
        value /= base;
    } while (value != 0);
    while (n > 0) w.emit(tmp[--n], quote);
}

}  // namespace

int32_t vqformat(char* buffer, int32_t size, const char* format, va_list ap) {
    Writer w(buffer, size);
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            w.unquoted(*f);
            continue;
        }
        bool quote = false, lng = false;
        for (++f; *f == '\'' || *f == 'l'; ++f) (*f == '\'' ? quote : lng) = true;
        switch (*f) {
            case 'd': {
                // Without l the value is taken as 16 bits.
                const int32_t v = lng ? va_arg(ap, int32_t) : static_cast<int16_t>(va_arg(ap, int));
                if (v < 0) w.emit('-', quote);
                // Negated as unsigned so the lowest int32_t, -2147483648, yields magnitude
                // 2147483648 without overflow.
                const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                digits(w, magnitude, 10, "0123456789", quote);
                break;
            }
            case 'x':
            case 'X': {
                const uint32_t v = lng ? static_cast<uint32_t>(va_arg(ap, int32_t))
                                       : static_cast<uint16_t>(va_arg(ap, int));
                digits(w, v, 16, *f == 'x' ? "0123456789abcdef" : "0123456789ABCDEF", quote);
                break;
            }
            case 'c':
                w.emit(static_cast<char>(va_arg(ap, int)), quote);
                break;
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (quote && *s == '\0') w.empty_quoted();
                for (; *s != '\0'; ++s) w.emit(*s, quote);
                break;
            }
            case '%':
                w.unquoted('%');
                break;
            case '\0':
                // Stepping back lets the loop's increment land on the NUL and stop, instead of
                // reading past it.
                --f;  // a format cut short after %: end here
                break;
            default:
                break;  // not a conversion: dropped
        }
    }
    return w.finish();
}

int32_t qformat(char* buffer, int32_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int32_t n = vqformat(buffer, size, format, ap);
    va_end(ap);
    return n;
}
