#pragma once

// Number rules of the program: reading a number from a text, writing one as
// a text, and turning a real into a pixel position.

#include <QString>

// Reads the number a text starts with: leading white space is skipped, then
// an optional sign, digits, an optional decimal point with digits and an
// optional exponent; reading stops at the first other character. Full-width
// digits and signs count like their ASCII forms. No number gives 0; a value
// too large for a double gives the largest one of its sign.
double textToNumber(const QString& text);

// At most 13 significant digits, no trailing zeros, no decimal point for an
// integral value, exponent form only for very large or very small values.
QString numberToText(double value);

// A real cut toward zero to an int (clamped to the int range; NaN gives 0).
int cutTowardZero(double value);
