class ProjectHang {
    function OnSetup(project) { for (;;) {} }
}
ProjectHang().OnSetup(null)
