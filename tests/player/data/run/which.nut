print("which from the root folder")
