Vector <- null
class Box { function OnCollisionEx(self, other, contact, flag) { print("points " + contact.p.len() + " of " + contact.count) } }
