// Scenarios of the simulated handheld.
