// A compound assignment runs its right side first and reads its target after it, so that
// what the right side does to the target counts: loot() pays 5 into the target and returns
// 20, so the 10 there becomes 35, whatever the target is. A plain local agrees.
local wallet = { gold = 10 };
function loot(w) { w.gold += 5; return 20; }
wallet.gold += loot(wallet);
print("field: " + wallet.gold + "\n");

local cells = [10];
function lootcell() { cells[0] += 5; return 20; }
cells[0] += lootcell();
print("array cell: " + cells[0] + "\n");

gold <- 10;
function lootglobal() { ::gold += 5; return 20; }
gold += lootglobal();
print("global: " + gold + "\n");

local coins = 10;
local function lootouter() { coins += 5; return 20; }
coins += lootouter();
print("outer: " + coins + "\n");

local purse = 10;
function pay() { return 20; }
purse += pay();
print("local: " + purse + "\n");

// A member of 'this' named bare, from a method of a table and of a class.
local account = {
    gold = 10,
    deposit = function(n) { gold += n; return n; },
    run = function() { gold += deposit(10); return gold; }
};
print("table member: " + account.run() + "\n");
class Bank {
    gold = 10;
    function deposit(n) { gold += n; return n; }
    function run() { gold += deposit(10); return gold; }
}
print("class member: " + Bank().run() + "\n");

// Every operator, and the value of the assignment itself.
local t = { n = 100 };
function halve(o) { o.n = o.n / 2; return 2; }
print("-= " + (t.n -= halve(t)) + " " + t.n + "\n");
t.n = 100;
print("*= " + (t.n *= halve(t)) + "\n");
t.n = 100;
print("/= " + (t.n /= halve(t)) + "\n");
t.n = 100;
print("%= " + (t.n %= halve(t) + 1) + "\n");
