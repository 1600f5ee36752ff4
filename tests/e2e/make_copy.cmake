# Makes a broken copy of an example: -DFROM (the example's folder), -DOVER
# (a folder whose files replace or join the copy's) and -DTO (the copy,
# made afresh).
file(REMOVE_RECURSE ${TO})
file(COPY ${FROM}/ DESTINATION ${TO})
file(COPY ${OVER}/ DESTINATION ${TO})
