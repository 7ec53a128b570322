/*
 * Reads a number from the start of a text, writes a double as text and cuts a double to an int,
 * giving a defined result for unreadable text, NaN and values out of range. textToNumber copies
 * the characters it accepts, in ASCII form, into a plain string and counts digits on the way, then
 * lets std::from_chars do the conversion. The counts matter only when that reports a value out of
 * range.
 */
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// The ASCII form of a character that may take part in a number, or 0.
char asciiOf(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return char(u);
    if (u >= u'\xFF10' && u <= u'\xFF19') // full-width digits
        return char('0' + (u - u'\xFF10'));
    switch (u) {
    case u'+':
    case u'\xFF0B':
        return '+';
    case u'-':
    case u'\xFF0D':
        return '-';
    // Only the ASCII point counts; a full-width one ends the number.
    case u'.':
        return '.';
    case u'e':
    case u'E':
        return 'e';
    default:
        return 0;
    }
}

bool isLeadingSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r') || u == u'\x3000';
}

} // namespace

double textToNumber(const QString& text) {
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size && isLeadingSpace(text.at(pos)))
        ++pos;
    // Gives 0 past the end, so the look-ahead below needs no bounds checks.
    auto at = [&](qsizetype i) { return i < size ? asciiOf(text.at(i)) : char(0); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    std::string number;
    bool negative = false;
    if (at(pos) == '+' || at(pos) == '-') {
        negative = at(pos) == '-';
        ++pos;
    }
    // Digits before and after the point; both count toward the magnitude.
    int integerDigits = 0; // significant digits before the point
    // Zeros between the point and the first other digit, for a number with nothing but zeros
    // before the point: 2 for "0.001".
    int leadingFractionZeros = 0;
    bool anyDigit = false;
    bool nonZeroSeen = false;
    while (isDigit(at(pos))) {
        const char c = at(pos++);
        number += c;
        anyDigit = true;
        nonZeroSeen = nonZeroSeen || c != '0';
        if (nonZeroSeen)
            ++integerDigits;
    }
    // The point needs a digit on at least one side: "5." and ".5" are numbers, "." alone is not.
    if (at(pos) == '.' && (anyDigit || isDigit(at(pos + 1)))) {
        number += '.';
        ++pos;
        while (isDigit(at(pos))) {
            const char c = at(pos++);
            number += c;
            anyDigit = true;
            if (!nonZeroSeen && c == '0')
                ++leadingFractionZeros;
            nonZeroSeen = nonZeroSeen || c != '0';
        }
    }
    if (!anyDigit)
        return 0;
    long long exponent = 0;
    // An "e" without digits behind it is left unread, so "2em" gives 2.
    if (at(pos) == 'e') {
        qsizetype e = pos + 1;
        bool expNegative = false;
        if (at(e) == '+' || at(e) == '-')
            expNegative = at(e++) == '-';
        if (isDigit(at(e))) {
            // Capped far beyond any double's range.
            while (isDigit(at(e))) {
                const int digit = at(e++) - '0';
                if (exponent < 100000000)
                    exponent = exponent * 10 + digit;
            }
            if (expNegative)
                exponent = -exponent;
            number += 'e';
            number += std::to_string(exponent);
        }
    }
    // Returns before the sign is applied, so "-0" gives plain 0, and a zero with a huge exponent
    // is not taken for an overflow.
    if (!nonZeroSeen)
        return 0;

    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the leading digit tells overflow from underflow.
        const long long magnitude =
            integerDigits > 0 ? integerDigits - 1 + exponent : exponent - leadingFractionZeros - 1;
        // from_chars leaves `value` untouched when out of range, so it is set here. "1e400" has
        // magnitude 400 and gives the largest double; "0.001e-400" has -400 - 2 - 1 = -403 and
        // gives 0.
        value = magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
    } else if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

QString numberToText(double value) {
    // Negative zero compares equal to 0 and so loses its sign here too.
    if (!std::isfinite(value) || value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'g', 13);
}

int cutTowardZero(double value) {
    if (std::isnan(value))
        return 0;
    // A double holds both int limits exactly. Clamping comes before the cast because casting a
    // double outside the int range is undefined behaviour.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    if (value <= low)
        return std::numeric_limits<int>::min();
    if (value >= high)
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(value));
}
