print("hanging in include")
do {} while (true)
