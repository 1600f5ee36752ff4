# Makes a broken copy of an example: -DFROM (the example's folder), -DOVER
# (a folder whose files replace or join the copy's) and -DTO (the copy,
# made afresh).
file(REMOVE_RECURSE ${TO})
file(COPY ${FROM}/ DESTINATION ${TO})
# file(COPY) skips a file whose copy already has its time stamp, and a fresh
# checkout gives the example's file and its broken twin the same second:
# the files laid over go in place of the copy's, never beside them.
file(GLOB_RECURSE overlay RELATIVE ${OVER} ${OVER}/*)
foreach(name IN LISTS overlay)
  file(REMOVE ${TO}/${name})
endforeach()
file(COPY ${OVER}/ DESTINATION ${TO})
