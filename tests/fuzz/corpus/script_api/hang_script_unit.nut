class UnitHang {
    function OnUpdate(item) { while (true) try { while (true) {} } catch (e) {} }
}
UnitHang().OnUpdate(null)
