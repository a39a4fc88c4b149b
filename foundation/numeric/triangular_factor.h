// The triangular factor R of A = Q R, Q orthogonal and not formed.
//
// R holds everything a decomposition of A's columns needs: Rᵀ R = Aᵀ A, so R has A's
// singular values and right singular vectors. A tall system that is decomposed many times
// with only the scale of some of its rows changing can be reduced once per group of rows
// that keep their relative scale, and the small stack of factors decomposed in its place.
#pragma once

#include "foundation/numeric/dense_matrix.h"

// R (min(m, n) x n, zero below its diagonal) of the m x n matrix a, by Householder
// reflections of a's columns in turn. A column that is zero from the diagonal down needs
// no reflection. Non-finite input gives non-finite output.
Matrix TriangularFactor(const Matrix& a);
