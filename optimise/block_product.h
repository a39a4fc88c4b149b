// SubtractPointBlocks: the bulk of forming a bundle adjustment's reduced camera system,
// one observation's share of its camera's block row. For the observation's PC x 3 block
// Y = W V^-1 (by rows) and every observation q in [begin, end) of the same point whose
// camera sits at place_of[q] <= place in the system (-1: a held camera, left out), the
// block (place, place_of[q]) less Y W_q^T:
//   rows[a][place_of[q] * PC + b] -= sum_t y[a * 3 + t] * wq[t * PC + b]
// where W_q's block, stored by columns (element (b, t) at t * PC + b), starts at
// w + slot_of[q] * PC * 3, and rows[a] is where row place * PC + a starts, as column 0.
// On the diagonal block (place_of[q] == place) only the elements on and below the
// diagonal are formed; the envelope stores no others.
//
// Each element's three products are summed in the order t = 0, 1, 2 and then subtracted,
// whichever build of it runs (one for AVX2 processors, one for any x86-64), so the result is
// the same to the bit on every machine.
#pragma once

// For the pose blocks of a point adjustment: PC 6 (pose) or 7 (pose and focal length).
template <int PC>
void SubtractPointBlocks(const double* y, const double* w, const int* place_of, const int* slot_of,
                         int begin, int end, int place, double* const* rows);

extern template void SubtractPointBlocks<6>(const double*, const double*, const int*, const int*,
                                            int, int, int, double* const*);
extern template void SubtractPointBlocks<7>(const double*, const double*, const int*, const int*,
                                            int, int, int, double* const*);
