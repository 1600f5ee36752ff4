// The words after the script's file on sq's command line are its vargv.
print(vargv.len() + "\n")
foreach (word in vargv) print(typeof word + " '" + word + "'\n")
