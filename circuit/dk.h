// Everything of the circuit engine, namespace dk: netlist, dense matrices, compiler,
// compiled system, runner with its Newton solver, LU kernels and AC analysis.
#pragma once
#include "circuit/ac.h"
#include "circuit/compiler.h"
#include "circuit/lu.h"
#include "circuit/mat.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "circuit/sys.h"
