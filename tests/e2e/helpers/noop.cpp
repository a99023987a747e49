// The smallest program to start: it ends at once.
int main() {
    return 0;
}
