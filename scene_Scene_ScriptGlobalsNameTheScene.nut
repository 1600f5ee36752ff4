print(TestSceneName(g_scene) + " " + g_clock_fq)
