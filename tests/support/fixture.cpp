// The test fixture.
