// One test record composed field by field from the name tables and the random source. The order
// of the draws fixes which value goes where, so that every run composes the same records.
#pragma once

#include <cstdint>
#include <string>

#include "name_tables.h"
#include "random_source.h"
#include "record_layout.h"

// Fills every field but Field10, which keeps the blank of the composition text.
void composeRecord(const OldRecord& record, const NameTables& tables, RandomSource& source);

// A whole number from 1 to n: n times the next value, rounded, drawn again while 0.
std::int16_t drawIndex(std::int16_t n, RandomSource& source);

// A group of k digits from one draw of 1 to 10.
std::string digitGroup(int k, RandomSource& source);

// The group of k digits that the draw d gives: the last k digits of d to the fifth power.
std::string digitGroupOf(std::int16_t d, int k);
