/*
 * Gives the observer interface its destructor and a default ExpectSteps that ignores the
 * announcement.
 */
#include "optimise/callback.h"

Callback::~Callback() = default;

void Callback::ExpectSteps(int /*type*/, int /*count*/) {}
