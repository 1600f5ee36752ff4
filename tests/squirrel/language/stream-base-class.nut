// Blobs and files derive from one class, the root table's `stream`.
local b = blob(1);
print("blob: " + (b instanceof stream) + " " + (b instanceof blob) + "\n");
print("file: " + (stdout instanceof stream) + " " + (stdout instanceof blob) + "\n");
print("stream: " + typeof stream + " " + (blob.getbase() == stream) + " " + (file.getbase() == stream) + "\n");
print("not a stream: " + ({} instanceof stream) + "\n");
