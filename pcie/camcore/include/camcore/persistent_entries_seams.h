// What the persistent entries need of the user sets (their manager defines it; without it user
// sets have nothing pending).
#pragma once

#include <cstdint>

// Runs pending user-set load and save commands of the ZO_RW segment; false when one failed.
bool UpdateUserSets(uint8_t* zoRwSegment);
