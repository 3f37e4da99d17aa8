// Dense LU factorisation with partial pivoting and its solve, for the Newton
// solver's small Jacobians. Size-specialised forms for n = 1..32 and a generic form
// above all perform the same operations in the same order, so every size gives the
// same bits as a plain loop of the same steps.
#pragma once

namespace dk {

// Factors the n x n row-major a in place (U on and above the diagonal, unit-L
// multipliers below) and records row interchanges in piv (entry k: the row swapped
// with row k at step k). Ties in the pivot search keep the upper row. False when the
// best pivot of a column is below 1e-300; a and piv are then partly written.
// n <= 0 does nothing and succeeds.
bool luAny(int n, double* a, int* piv);
// Solves A*y = x with the factors of a successful luAny, overwriting x.
void lusAny(int n, const double* lu, const int* piv, double* x);

}  // namespace dk
