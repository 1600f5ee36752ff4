// An error raised by the first instruction after a for loop: the loop's own variable is no
// longer among the locals the report lists.
function sum(list) {
    local total = 0;
    for (local k = 0; k < list.len(); k++) total += list[k];
    return total.parts;
}
print("summing\n");
sum([1, 2, 3]);
