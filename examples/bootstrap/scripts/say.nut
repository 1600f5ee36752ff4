// Included by the project document: what the example's scripts print goes
// through here, stamped with the engine time.
function Say(text) {
    print(format("%6.2f s  %s", g_clock / SystemClockFrequency.tofloat(), text))
}
